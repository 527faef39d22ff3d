// What the schema documentation shows, read from a built schema without loading the toolkit
// itself: the kind of a type, its notation, the start page's lists and the search.
import type {
  GraphQLArgument,
  GraphQLEnumType,
  GraphQLField,
  GraphQLInputField,
  GraphQLInterfaceType,
  GraphQLNamedType,
  GraphQLObjectType,
  GraphQLSchema,
  GraphQLType,
  GraphQLUnionType,
} from 'graphql'

/** The kind of a named type as the docs name it. */
export type TypeKind = 'type' | 'interface' | 'input' | 'enum' | 'union' | 'scalar'

// Each class of the toolkit's type system names itself by its string tag.
const kinds: Record<string, TypeKind> = {
  GraphQLObjectType: 'type',
  GraphQLInterfaceType: 'interface',
  GraphQLInputObjectType: 'input',
  GraphQLEnumType: 'enum',
  GraphQLUnionType: 'union',
  GraphQLScalarType: 'scalar',
}

/** The kind of a named type. */
export function kindOf(type: GraphQLNamedType): TypeKind {
  return kinds[Object.prototype.toString.call(type).slice(8, -1)] ?? 'scalar'
}

/** A place in the docs: a type, and a field of it to highlight. */
export interface DocsPlace {
  type: string
  field?: string
}

/** A place to show, with a stamp that is new for each request to show it. */
export interface DocsTarget extends DocsPlace {
  stamp: number
}

/** The fields of object, interface and input types, in schema order; none for other kinds. */
export function fieldsOf(type: GraphQLNamedType): Array<GraphQLField<unknown, unknown> | GraphQLInputField> {
  const kind = kindOf(type)
  if (kind !== 'type' && kind !== 'interface' && kind !== 'input') return []
  return Object.values((type as GraphQLObjectType).getFields())
}

/** The interfaces an object or interface type implements. */
export function interfacesOf(type: GraphQLNamedType): readonly GraphQLInterfaceType[] {
  const kind = kindOf(type)
  return kind === 'type' || kind === 'interface' ? (type as GraphQLObjectType | GraphQLInterfaceType).getInterfaces() : []
}

/** The values of an enum. */
export const enumValuesOf = (type: GraphQLNamedType) => (kindOf(type) === 'enum' ? (type as GraphQLEnumType).getValues() : [])

/** The member types of a union. */
export const possibleTypesOf = (type: GraphQLNamedType) => (kindOf(type) === 'union' ? (type as GraphQLUnionType).getTypes() : [])

/** The named type inside lists and non-nulls. */
export function namedTypeOf(type: GraphQLType): GraphQLNamedType {
  let t = type as GraphQLType & { ofType?: GraphQLType }
  while (t.ofType) t = t.ofType as GraphQLType & { ofType?: GraphQLType }
  return t as GraphQLNamedType
}

/** A type in its full notation, split around its named type: `[`, `User`, `!]!`. */
export function notationParts(type: GraphQLType): { before: string; name: string; after: string } {
  const text = String(type)
  const name = namedTypeOf(type).name
  const at = text.indexOf(name)
  return { before: text.slice(0, at), name, after: text.slice(at + name.length) }
}

/** The arguments of a field (input fields have none). */
export const argsOf = (field: GraphQLField<unknown, unknown> | GraphQLInputField): readonly GraphQLArgument[] =>
  'args' in field ? field.args : []

/** The types a user browses: all but the toolkit's own "__" types, sorted by name. */
export function listedTypes(schema: GraphQLSchema): GraphQLNamedType[] {
  return Object.values(schema.getTypeMap())
    .filter((t) => !t.name.startsWith('__'))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
}

/** The root types that exist, as "query", "mutation", "subscription" with their type. */
export function rootTypes(schema: GraphQLSchema): Array<{ root: string; type: GraphQLObjectType }> {
  const roots: Array<[string, GraphQLObjectType | null | undefined]> = [
    ['query', schema.getQueryType()],
    ['mutation', schema.getMutationType()],
    ['subscription', schema.getSubscriptionType()],
  ]
  return roots.flatMap(([root, type]) => (type ? [{ root, type }] : []))
}

/** One search result: a type, or a field of a type. */
export interface SearchResult extends DocsPlace {
  label: string
}

/** Most results a search collects before it stops taking further types. */
export const searchLimit = 200

/**
 * The types whose names contain the search text (lower-cased and trimmed), each followed by
 * its fields whose names contain it, in the order of the sorted types; stops taking types once
 * more than `searchLimit` results are collected.
 */
export function searchSchema(schema: GraphQLSchema, search: string): SearchResult[] {
  const text = search.trim().toLowerCase()
  const results: SearchResult[] = []
  if (text === '') return results
  for (const type of listedTypes(schema)) {
    if (results.length > searchLimit) break
    if (type.name.toLowerCase().includes(text)) results.push({ type: type.name, label: type.name })
    for (const field of fieldsOf(type))
      if (field.name.toLowerCase().includes(text)) results.push({ type: type.name, field: field.name, label: `${type.name}.${field.name}` })
  }
  return results
}

// The editor names types in their notation ("[User!]!"); the docs show the named type.
const bare = (type: string | undefined) => type?.replace(/[[\]!\s]/g, '') || undefined

/** Where the show-in-docs request of the editor leads: the parent type with the field
 * highlighted, or the type itself when there is no field or no parent. */
export function docsPlaceOf(field?: string, type?: string, parentType?: string): DocsPlace | null {
  const parent = bare(parentType)
  if (field && parent) return { type: parent, field }
  const named = bare(type)
  return named ? { type: named } : null
}
