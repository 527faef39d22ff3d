// Resource templates are RFC 6570 URI templates. The form asks for one text per variable; this
// expands the template with those texts the way RFC 6570 does (levels 1 to 4, string values),
// so an operator keeps what it means: `{?level}` gives "?level=warn", `{/seg}` a path segment,
// `{+path}` keeps reserved characters.

interface Operator {
  first: string
  sep: string
  /** Writes "name=value" (";", "?", "&"). */
  named: boolean
  /** What a named empty value writes after the name. */
  ifEmpty: string
  /** Reserved characters and percent-triplets pass unencoded ("+" and "#"). */
  reserved: boolean
}

const operators: Record<string, Operator> = {
  '': { first: '', sep: ',', named: false, ifEmpty: '', reserved: false },
  '+': { first: '', sep: ',', named: false, ifEmpty: '', reserved: true },
  '#': { first: '#', sep: ',', named: false, ifEmpty: '', reserved: true },
  '.': { first: '.', sep: '.', named: false, ifEmpty: '', reserved: false },
  '/': { first: '/', sep: '/', named: false, ifEmpty: '', reserved: false },
  ';': { first: ';', sep: ';', named: true, ifEmpty: '', reserved: false },
  '?': { first: '?', sep: '&', named: true, ifEmpty: '=', reserved: false },
  '&': { first: '&', sep: '&', named: true, ifEmpty: '=', reserved: false },
}

const expression = /\{([^{}]*)\}/g

interface VarSpec {
  name: string
  /** The ":n" prefix length, when given. */
  prefix?: number
}

function parseExpression(body: string): { op: Operator; vars: VarSpec[] } {
  const opChar = body.length > 0 && '+#./;?&'.includes(body[0]) ? body[0] : ''
  const vars = body
    .slice(opChar.length)
    .split(',')
    .map((piece) => {
      const trimmed = piece.trim().replace(/\*$/, '')
      const colon = trimmed.indexOf(':')
      if (colon < 0) return { name: trimmed }
      const prefix = Number.parseInt(trimmed.slice(colon + 1), 10)
      return { name: trimmed.slice(0, colon), prefix: Number.isFinite(prefix) && prefix > 0 ? prefix : undefined }
    })
    .filter((v) => v.name !== '')
  return { op: operators[opChar], vars }
}

/** The variable names of a template, each once, in order of first appearance. */
export function templateVariables(template: string): string[] {
  const names: string[] = []
  for (const m of template.matchAll(expression))
    for (const v of parseExpression(m[1]).vars) if (!names.includes(v.name)) names.push(v.name)
  return names
}

const unreservedOnly = (c: string) => /[A-Za-z0-9\-._~]/.test(c)
const reservedOrUnreserved = (c: string) => /[A-Za-z0-9\-._~:/?#[\]@!$&'()*+,;=]/.test(c)

/** Percent-encodes every character outside the allowed set (as UTF-8); with `reserved`, a
 * percent-triplet already in the text stays as it is. */
function encode(text: string, reserved: boolean): string {
  let out = ''
  const chars = Array.from(text)
  for (let i = 0; i < chars.length; i++) {
    const c = chars[i]
    if (reserved && c === '%' && /^[0-9A-Fa-f]{2}$/.test((chars[i + 1] ?? '') + (chars[i + 2] ?? ''))) out += c
    else if (reserved ? reservedOrUnreserved(c) : unreservedOnly(c)) out += c
    else out += Array.from(new TextEncoder().encode(c), (b) => `%${b.toString(16).toUpperCase().padStart(2, '0')}`).join('')
  }
  return out
}

/**
 * The template with every expression replaced by its variables' values. A variable without a
 * value (absent) is left out, as RFC 6570 leaves out undefined variables; an expression with
 * none of its variables defined writes nothing, its operator included.
 */
export function expandUriTemplate(template: string, values: Readonly<Record<string, string | undefined>>): string {
  return template.replace(expression, (_all, body: string) => {
    const { op, vars } = parseExpression(body)
    const parts: string[] = []
    for (const v of vars) {
      const raw = values[v.name]
      if (raw === undefined) continue
      const value = v.prefix !== undefined ? Array.from(raw).slice(0, v.prefix).join('') : raw
      const encoded = encode(value, op.reserved)
      if (!op.named) parts.push(encoded)
      else parts.push(value === '' ? `${v.name}${op.ifEmpty}` : `${v.name}=${encoded}`)
    }
    return parts.length === 0 ? '' : op.first + parts.join(op.sep)
  })
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** Whether `uri` could be an expansion of `template`: its text outside the expressions, in
 * order, with anything (nothing included) where the expressions stand. */
export function templateMatches(template: string, uri: string): boolean {
  const literals = template.split(/\{[^{}]*\}/)
  return new RegExp(`^${literals.map(escapeRegExp).join('[\\s\\S]*')}$`).test(uri)
}
