// Variable scopes with change tracking, the merged view `pm.variables`, the data row view and
// reference replacement with the dynamic variables scripts know.
import { randomUuid } from '../../model/ids'
import { resolveVariables } from '../../model/variables'
import type { VariableChanges } from './types'

/** Dynamic variables that scripts know beyond those of request resolution. */
const scriptDynamicVariables: Record<string, () => string> = {
  $randomUUID: randomUuid,
  $randomBoolean: () => (Math.random() < 0.5 ? 'true' : 'false'),
  $randomAlphaNumeric: () => 'abcdefghijklmnopqrstuvwxyz0123456789'[Math.floor(Math.random() * 36)],
}

/**
 * A variable map whose look-ups go to `lookup` at each use, so that reference resolution sees
 * values set earlier in the script; names nothing defines fall through to the dynamic variables,
 * a fresh value for each reference.
 */
class LookupMap extends Map<string, string> {
  constructor(private readonly lookup: (name: string) => string | undefined) {
    super()
  }
  override has(name: string): boolean {
    return this.lookup(name) !== undefined || name in scriptDynamicVariables
  }
  override get(name: string): string | undefined {
    return this.lookup(name) ?? scriptDynamicVariables[name]?.()
  }
}

/** `text` (null and undefined as the empty text) with its references replaced by what `lookup`
 * gives, else by a dynamic variable's fresh value; other references stay as written. */
export function replaceVariables(text: unknown, lookup: (name: string) => string | undefined): string {
  return resolveVariables(text == null ? '' : String(text), new LookupMap(lookup))
}

/** A value stored in a variable scope: a text unchanged, undefined as the empty text, an object as
 * its JSON text, anything else as its text form. */
export function scopeText(value: unknown): string {
  if (typeof value === 'string') return value
  if (value === undefined) return ''
  if (typeof value === 'object' && value !== null) return JSON.stringify(value)
  return String(value)
}

/** A value of the merged view: like `scopeText`, but undefined reads "undefined". */
const localText = (value: unknown) => (value === undefined ? 'undefined' : scopeText(value))

/** A data row value as the merged view reads it: a text unchanged, anything else as JSON. */
const dataText = (value: unknown) => (typeof value === 'string' ? value : JSON.stringify(value))

/** No change at all. */
/** An empty name → text map. Without a prototype, a variable named "__proto__" is a name like
 * any other instead of a write to the object's prototype. */
export const textBag = (from?: Record<string, string> | null): Record<string, string> =>
  Object.assign(Object.create(null) as Record<string, string>, from ?? {})

export const emptyChanges = (): VariableChanges => ({ set: textBag(), unset: [], cleared: false })

const own = (o: object, name: string) => Object.prototype.hasOwnProperty.call(o, name)

/** One variable scope. Reads see the script's own writes at once; writes are recorded as
 * `changes` only when the scope is writable, else each logs a warning. */
export class VariableScope {
  changes: VariableChanges = emptyChanges()
  private values: Record<string, string>

  constructor(
    values: Record<string, string> | null | undefined,
    private readonly label: string,
    private readonly writable: boolean,
    private readonly warn: (text: string) => void,
  ) {
    this.values = textBag(values)
  }

  private refused(): boolean {
    if (this.writable) return false
    this.warn(`No ${this.label} is active, so the change was not saved.`)
    return true
  }

  /** The value; undefined when the scope does not have the name. */
  get(name: string): string | undefined {
    return own(this.values, name) ? this.values[name] : undefined
  }

  /** Whether the scope holds the name itself. */
  has(name: string): boolean {
    return own(this.values, name)
  }

  set(name: string, value?: unknown): void {
    const key = String(name)
    const text = scopeText(value)
    this.values[key] = text
    if (this.refused()) return
    this.changes.set[key] = text
    this.changes.unset = this.changes.unset.filter((n) => n !== key)
  }

  unset(name: string): void {
    const key = String(name)
    delete this.values[key]
    if (this.refused()) return
    delete this.changes.set[key]
    if (!this.changes.unset.includes(key)) this.changes.unset.push(key)
  }

  clear(): void {
    this.values = textBag()
    if (this.refused()) return
    this.changes = { set: textBag(), unset: [], cleared: true }
  }

  /** A copy of the values. */
  toObject(): Record<string, string> {
    return { ...this.values }
  }

  replaceIn(text: unknown): string {
    return replaceVariables(text, (name) => this.get(name))
  }
}

/** The environment scope, which also tells the environment's name. */
export class EnvironmentScope extends VariableScope {
  constructor(
    values: Record<string, string> | null,
    readonly name: string,
    warn: (text: string) => void,
  ) {
    super(values, 'environment', values !== null, warn)
  }
}

/** `pm.iterationData`: the data row, read-only. */
export class IterationData {
  constructor(private readonly row: Record<string, unknown>) {}

  /** The row's value unchanged; undefined when absent. */
  get(name: string): unknown {
    return own(this.row, name) ? this.row[name] : undefined
  }

  has(name: string): boolean {
    return own(this.row, name)
  }

  toObject(): Record<string, unknown> {
    return structuredClone(this.row)
  }

  toJSON(): Record<string, unknown> {
    return this.toObject()
  }

  /** The row cannot be changed from a script. */
  unset(): void {}
}

/** `pm.variables`: local variables over the data row, the environment, the collection and the
 * globals. Writes go to the local variables only. */
export class MergedVariables {
  constructor(
    readonly local: Record<string, string>,
    private readonly data: Record<string, unknown>,
    private readonly environment: VariableScope,
    private readonly collection: VariableScope,
    private readonly globals: VariableScope,
  ) {}

  get(name: string): string | undefined {
    if (own(this.local, name)) return this.local[name]
    if (own(this.data, name) && this.data[name] !== undefined) return dataText(this.data[name])
    return this.environment.get(name) ?? this.collection.get(name) ?? this.globals.get(name)
  }

  has(name: string): boolean {
    return this.get(name) !== undefined
  }

  set(name: string, value?: unknown): void {
    this.local[String(name)] = localText(value)
  }

  unset(name: string): void {
    delete this.local[String(name)]
  }

  toObject(): Record<string, string> {
    const data = Object.fromEntries(
      Object.entries(this.data)
        .filter(([, v]) => v !== undefined)
        .map(([k, v]) => [k, dataText(v)]),
    )
    return {
      ...this.globals.toObject(),
      ...this.collection.toObject(),
      ...this.environment.toObject(),
      ...data,
      ...this.local,
    }
  }

  replaceIn(text: unknown): string {
    return replaceVariables(text, (name) => this.get(name))
  }
}
