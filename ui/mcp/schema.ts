// What the run forms need of a JSON Schema: the type a field edits, the order of an object's
// fields, how each control's text becomes the value sent, and the values' variables resolved
// when the call is made. Form values hold only what the user set: an unset field is absent.
import type { JsonValue } from '../api/wire'
import { resolveVariables, type VariableMap } from '../model/variables'

/** A JSON Schema as a server gives it: any object. */
export type Schema = { [key: string]: unknown }

/** A form's value: property name to value, unset properties absent. */
export type FormValue = { [key: string]: JsonValue }

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

const asSchema = (v: unknown): Schema => (isObject(v) ? v : {})

/** The type a schema's field edits: its `type` (the first that is not "null" of a list), else
 * "string" for an enum, "object" with properties, the first typed alternative of `anyOf`
 * (else `oneOf`), else "any". */
export function schemaType(schema: Schema): string {
  const type = schema.type
  const named = Array.isArray(type) ? type.find((t) => t !== 'null') : type
  if (typeof named === 'string') return named
  if (Array.isArray(schema.enum)) return 'string'
  if (isObject(schema.properties)) return 'object'
  const alternatives = Array.isArray(schema.anyOf) ? schema.anyOf : Array.isArray(schema.oneOf) ? schema.oneOf : null
  if (alternatives) {
    const typed = alternatives.map(asSchema).find((a) => a.type !== undefined && a.type !== 'null')
    if (typed) return schemaType(typed)
  }
  return 'any'
}

/** The schema of an array's items (an empty schema when absent). */
export const itemsOf = (schema: Schema): Schema => asSchema(schema.items)

/** An array of texts or numbers, edited one value per line. */
export function isSimpleArray(schema: Schema): boolean {
  return schemaType(schema) === 'array' && ['string', 'number', 'integer'].includes(schemaType(itemsOf(schema)))
}

/** The names the schema requires. */
export function requiredOf(schema: Schema): string[] {
  return Array.isArray(schema.required) ? schema.required.filter((n): n is string => typeof n === 'string') : []
}

/** The properties of an object schema, the required ones first, otherwise in their order. */
export function orderedProperties(schema: Schema): Array<[string, Schema, boolean]> {
  const props = isObject(schema.properties) ? Object.entries(schema.properties) : []
  const required = new Set(requiredOf(schema))
  const fields = props.map(([name, s]): [string, Schema, boolean] => [name, asSchema(s), required.has(name)])
  return [...fields.filter((f) => f[2]), ...fields.filter((f) => !f[2])]
}

/** The required names whose value is unset or the empty text. */
export function missingRequired(schema: Schema, value: FormValue): string[] {
  return requiredOf(schema).filter((name) => value[name] === undefined || value[name] === '')
}

/** The object with the member set, or removed when the value is unset. */
export function withMember(obj: FormValue, name: string, value: JsonValue | undefined): FormValue {
  const next = { ...obj }
  if (value === undefined) delete next[name]
  else next[name] = value
  return next
}

/** A nested object's value: an empty object unsets it. */
export const nestedValue = (obj: FormValue): FormValue | undefined => (Object.keys(obj).length === 0 ? undefined : obj)

/** The lines of a simple array's text area as its value: the lines that are not blank, as
 * texts, or as numbers for numeric items; no such line (or a line that is no number) unsets. */
export function simpleArrayValue(schema: Schema, text: string): JsonValue[] | undefined {
  const lines = text.split('\n').filter((l) => l.trim() !== '')
  if (lines.length === 0) return undefined
  const itemType = schemaType(itemsOf(schema))
  if (itemType !== 'number' && itemType !== 'integer') return lines
  const numbers = lines.map((l) => Number(l.trim()))
  return numbers.every((n) => Number.isFinite(n)) ? numbers : undefined
}

/** A number input's text as its value: empty unsets. */
export function numberValue(text: string): number | undefined {
  if (text.trim() === '') return undefined
  const n = Number(text)
  return Number.isFinite(n) ? n : undefined
}

/** The field names that ask for a text area rather than a line. */
const longTextName = /text|body|content|query|prompt|code|sql|markdown/i

/** A string field is a text area when its description is long or its name says it holds text. */
export function isLongText(name: string, schema: Schema): boolean {
  return (typeof schema.description === 'string' && schema.description.length > 80) || longTextName.test(name)
}

/** "default: {JSON}" when the schema has a default, else empty. */
export function defaultHint(schema: Schema): string {
  return schema.default === undefined ? '' : `default: ${JSON.stringify(schema.default)}`
}

/** The type shown beside a field's name. */
export function typeLabel(schema: Schema): string {
  const type = schemaType(schema)
  return type === 'array' ? `${schemaType(itemsOf(schema))}[]` : type
}

/** The value with every text's variables resolved; other values stay. */
export function resolveDeep(value: JsonValue, vars: VariableMap): JsonValue {
  if (typeof value === 'string') return resolveVariables(value, vars)
  if (Array.isArray(value)) return value.map((v) => resolveDeep(v, vars))
  if (isObject(value)) return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolveDeep(v as JsonValue, vars)]))
  return value
}

/** The text indented by 2 spaces when it is a JSON object or array; otherwise unchanged. */
export function prettyJsonText(text: string): string {
  const t = text.trim()
  if (!t.startsWith('[') && !t.startsWith('{')) return text
  try {
    return JSON.stringify(JSON.parse(t), null, 2)
  } catch {
    return text
  }
}

/** The text of a JSON area as a value: undefined for blank, `bad` when it does not parse. */
export function parseJsonText(text: string): { value: JsonValue | undefined; bad: boolean } {
  if (text.trim() === '') return { value: undefined, bad: false }
  try {
    return { value: JSON.parse(text) as JsonValue, bad: false }
  } catch {
    return { value: undefined, bad: true }
  }
}

/** A prompt's arguments as an object schema of string properties. */
export function promptSchema(args: unknown): Schema {
  const list = Array.isArray(args) ? args.map(asSchema) : []
  const properties: Record<string, Schema> = {}
  for (const a of list)
    if (typeof a.name === 'string')
      properties[a.name] = typeof a.description === 'string' ? { type: 'string', description: a.description } : { type: 'string' }
  const required = list.filter((a) => a.required === true && typeof a.name === 'string').map((a) => a.name as string)
  return { type: 'object', properties, required }
}

/** The control a field is edited with, by the first rule that matches. */
export type FieldControl = 'enum' | 'boolean' | 'number' | 'text' | 'textarea' | 'lines' | 'nested' | 'json'

export function fieldControl(name: string, schema: Schema): FieldControl {
  const type = schemaType(schema)
  if (Array.isArray(schema.enum)) return 'enum'
  if (type === 'boolean') return 'boolean'
  if (type === 'number' || type === 'integer') return 'number'
  if (type === 'string') return isLongText(name, schema) ? 'textarea' : 'text'
  if (isSimpleArray(schema)) return 'lines'
  if (type === 'object' && isObject(schema.properties)) return 'nested'
  return 'json'
}

/** The enum values of a schema, each with the JSON text that identifies its choice. */
export function enumChoices(schema: Schema): Array<{ id: string; label: string; value: JsonValue }> {
  const values = Array.isArray(schema.enum) ? (schema.enum as JsonValue[]) : []
  return values.map((value) => ({ id: JSON.stringify(value), label: typeof value === 'string' ? value : JSON.stringify(value), value }))
}
