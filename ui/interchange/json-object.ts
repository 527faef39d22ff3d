// Documents read from files are plain JSON: their objects are checked before a member is read.

/** A JSON object as parsed, its members not yet checked. */
export type Json = Record<string, unknown>

/** True for a JSON object: not null, not an array. */
export const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v)
