// Colour arithmetic on colour texts. Only hexadecimal colours are read, so a value that reaches a
// style sheet through these helpers can never be anything but a colour.

/** A parsed colour: channels 0-255, alpha 0-1. */
export interface Rgba {
  r: number
  g: number
  b: number
  a: number
}

/**
 * Reads "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (either case, surrounding white space
 * ignored); anything else, including colour names and functional notations, gives undefined.
 */
export function parseColor(value: unknown): Rgba | undefined {
  if (typeof value !== 'string') return undefined
  const m = /^#([0-9a-fA-F]{3,8})$/.exec(value.trim())
  if (!m) return undefined
  let hex = m[1]
  if (hex.length === 3 || hex.length === 4) hex = [...hex].map((d) => d + d).join('')
  if (hex.length !== 6 && hex.length !== 8) return undefined
  const pair = (i: number) => parseInt(hex.slice(i, i + 2), 16)
  return { r: pair(0), g: pair(2), b: pair(4), a: hex.length === 8 ? pair(6) / 255 : 1 }
}

const channelHex = (v: number) =>
  Math.min(255, Math.max(0, Math.round(v)))
    .toString(16)
    .padStart(2, '0')

/** "#rrggbb" in lower case; each channel rounded and clamped to 0-255. */
export function toHexColor(r: number, g: number, b: number): string {
  return `#${channelHex(r)}${channelHex(g)}${channelHex(b)}`
}

/** `a` moved the fraction `t` towards `b` (alpha dropped); `a` unchanged when either does not parse. */
export function mixColor(a: string, b: string, t: number): string {
  const x = parseColor(a)
  const y = parseColor(b)
  if (!x || !y) return a
  return toHexColor(x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t)
}

/**
 * `c` as an opaque "#rrggbb": composited over `base` (black when `base` does not parse) when it
 * is translucent; undefined when `c` does not parse.
 */
export function flattenColor(c: string | undefined, base?: string): string | undefined {
  const x = parseColor(c)
  if (!x) return undefined
  if (x.a >= 1) return toHexColor(x.r, x.g, x.b)
  const u = parseColor(base) ?? { r: 0, g: 0, b: 0, a: 1 }
  return toHexColor(u.r + (x.r - u.r) * x.a, u.g + (x.g - u.g) * x.a, u.b + (x.b - u.b) * x.a)
}

/** "rgba(r, g, b, a)" of `c`'s channels with the alpha `a`; `c` unchanged when it does not parse. */
export function withAlpha(c: string, a: number): string {
  const x = parseColor(c)
  if (!x) return c
  return `rgba(${x.r}, ${x.g}, ${x.b}, ${a})`
}

const linear = (v: number) => {
  const s = v / 255
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
}

/** WCAG 2 relative luminance, 0 (black) to 1 (white); 0 when `c` does not parse. */
export function luminance(c: string | undefined): number {
  const x = parseColor(c)
  if (!x) return 0
  return 0.2126 * linear(x.r) + 0.7152 * linear(x.g) + 0.0722 * linear(x.b)
}

/** WCAG 2 contrast ratio of two colours, 1 to 21. */
export function contrastRatio(a: string, b: string): number {
  const la = luminance(a)
  const lb = luminance(b)
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

/** "#ffffff" or "#111111", whichever reads better on `c` (white on a tie). */
export function contrastText(c: string): string {
  return contrastRatio(c, '#ffffff') >= contrastRatio(c, '#111111') ? '#ffffff' : '#111111'
}

/**
 * The value itself when it is a colour text this program writes into style sheets: a
 * hexadecimal colour `parseColor` accepts, or the "rgba(r, g, b, a)" form `withAlpha` writes
 * (channels 0-255, alpha 0-1); otherwise undefined. Theme records can come from files and
 * stored settings, so nothing else of theirs is let into CSS.
 */
export function cssColorOf(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined
  if (parseColor(value)) return value.trim()
  const m = /^rgba\((\d{1,3}), (\d{1,3}), (\d{1,3}), (0|1|0?\.\d+|1\.0+)\)$/.exec(value)
  if (m && [m[1], m[2], m[3]].every((n) => Number(n) <= 255)) return value
  return undefined
}
