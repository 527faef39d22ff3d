// Turning editor colour themes (VS Code's theme documents) into theme records, and the compact
// palettes of the ready-made themes into such documents.
import { contrastText, flattenColor, luminance, mixColor, parseColor, withAlpha } from './color'
import { tokenScopes, type ColorScheme, type Theme, type TokenKind, type TokenStyle } from './record'

/** A ready-made theme written compactly; any member may be absent. */
export interface Palette {
  id: string
  name: string
  type: ColorScheme
  bg?: string
  bg2?: string
  bg3?: string
  fg?: string
  fg2?: string
  lineNumber?: string
  border?: string
  selection?: string
  lineHighlight?: string
  accent?: string
  accentFg?: string
  cursor?: string
  ansi?: Partial<Record<'red' | 'green' | 'yellow' | 'blue' | 'magenta' | 'cyan' | 'brightMagenta', string>>
  t?: Partial<
    Record<
      | 'comment'
      | 'commentStyle'
      | 'keyword'
      | 'control'
      | 'string'
      | 'number'
      | 'constant'
      | 'bool'
      | 'property'
      | 'tag'
      | 'attr'
      | 'type'
      | 'typeStyle'
      | 'func'
      | 'variable'
      | 'operator'
      | 'punct',
      string
    >
  >
}

/** One rule of a theme document's "tokenColors". */
export interface TokenColorRule {
  scope: string
  settings: { foreground?: string; fontStyle?: string }
}

/** The parts of a VS Code theme document this program reads. */
export interface EditorThemeDocument {
  name?: unknown
  type?: unknown
  colors?: unknown
  tokenColors?: unknown
  [other: string]: unknown
}

/** A palette as a VS Code-style theme document; members whose palette value is absent are left out. */
export function paletteToTheme(p: Palette): { type: ColorScheme; colors: Record<string, string>; tokenColors: TokenColorRule[] } {
  const colors: Record<string, string> = {}
  const set = (key: string, value: string | undefined) => {
    if (value !== undefined) colors[key] = value
  }
  const ansi = p.ansi ?? {}
  const t = p.t ?? {}
  set('editor.background', p.bg)
  set('editor.foreground', p.fg)
  set('foreground', p.fg)
  set('descriptionForeground', p.fg2)
  set('sideBar.background', p.bg2)
  set('input.background', p.bg3)
  set('editorLineNumber.foreground', p.lineNumber)
  set('panel.border', p.border)
  set('editor.selectionBackground', p.selection)
  set('editor.lineHighlightBackground', p.lineHighlight)
  set('button.background', p.accent)
  set('button.foreground', p.accentFg)
  set('editorCursor.foreground', p.cursor)
  set('terminal.ansiRed', ansi.red)
  set('terminal.ansiGreen', ansi.green)
  set('terminal.ansiYellow', ansi.yellow)
  set('terminal.ansiBlue', ansi.blue)
  set('terminal.ansiMagenta', ansi.magenta)
  set('terminal.ansiCyan', ansi.cyan)
  set('terminal.ansiBrightMagenta', ansi.brightMagenta ?? ansi.magenta)
  const rule = (scope: string, foreground: string | undefined, fontStyle?: string): TokenColorRule => {
    const settings: TokenColorRule['settings'] = {}
    if (foreground !== undefined) settings.foreground = foreground
    if (fontStyle !== undefined) settings.fontStyle = fontStyle
    return { scope, settings }
  }
  const tokenColors = [
    rule('comment', t.comment, t.commentStyle),
    rule('keyword, storage', t.keyword),
    rule('keyword.control', t.control ?? t.keyword),
    rule('keyword.operator', t.operator),
    rule('string', t.string),
    rule('constant.numeric', t.number),
    rule('constant.language', t.constant),
    rule('constant.language.boolean', t.bool ?? t.constant),
    rule('support.type.property-name, meta.object-literal.key, entity.name.tag.yaml', t.property),
    rule('entity.name.tag', t.tag),
    rule('entity.other.attribute-name', t.attr),
    rule('entity.name.type, support.type, support.class', t.type, t.typeStyle),
    rule('entity.name.function, support.function', t.func),
    rule('variable', t.variable),
    rule('punctuation', t.punct),
    rule('invalid', ansi.red),
  ]
  return { type: p.type, colors, tokenColors }
}

/** One usable element of "tokenColors": its selectors (last part of each) and its place. */
export interface TokenRule {
  selectors: string[]
  foreground?: unknown
  fontStyle?: unknown
  order: number
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/**
 * The rules of a "tokenColors" list: elements without settings or selectors are skipped; a
 * descendant selector ("source.json meta.key string") counts as its last part. A missing list
 * gives none; a list that is not an array is refused with an error.
 */
export function tokenRulesOf(tokenColors: unknown): TokenRule[] {
  if (tokenColors === undefined || tokenColors === null) return []
  if (!Array.isArray(tokenColors)) throw new Error('The theme\'s "tokenColors" is not a list of rules')
  const rules: TokenRule[] = []
  tokenColors.forEach((element, order) => {
    if (!isObject(element) || !isObject(element.settings)) return
    const scope = element.scope
    const raw = Array.isArray(scope) ? scope : typeof scope === 'string' ? scope.split(',') : []
    const selectors = raw
      .filter((s): s is string => typeof s === 'string')
      .map((s) => s.trim().split(/\s+/).pop() ?? '')
      .filter((s) => s !== '')
    if (selectors.length === 0) return
    rules.push({ selectors, foreground: element.settings.foreground, fontStyle: element.settings.fontStyle, order })
  })
  return rules
}

const matches = (selector: string, scope: string) => scope === selector || scope.startsWith(selector + '.')

function best(rules: readonly TokenRule[], scope: string, usable: (r: TokenRule) => boolean): TokenRule | undefined {
  let chosen: { rule: TokenRule; specificity: number } | undefined
  for (const rule of rules) {
    if (!usable(rule)) continue
    for (const selector of rule.selectors) {
      if (!matches(selector, scope)) continue
      const specificity = selector.split('.').length
      if (!chosen || specificity > chosen.specificity || (specificity === chosen.specificity && rule.order >= chosen.rule.order))
        chosen = { rule, specificity }
    }
  }
  return chosen?.rule
}

/**
 * The colour and the font style for one scope name, each from its own best rule: the matching
 * selector with the most dot-separated parts wins, and the later rule wins a tie. An empty font
 * style counts (it clears a more general one). Undefined members when nothing matched.
 */
export function bestRuleFor(rules: readonly TokenRule[], scope: string): { foreground?: string; fontStyle?: string } {
  const colour = best(rules, scope, (r) => typeof r.foreground === 'string' && r.foreground !== '')
  const style = best(rules, scope, (r) => typeof r.fontStyle === 'string')
  const found: { foreground?: string; fontStyle?: string } = {}
  if (colour) found.foreground = colour.foreground as string
  if (style) found.fontStyle = style.fontStyle as string
  return found
}

/** A name as an id part: lower case, each run of other characters than a-z and 0-9 one "-". */
export function themeSlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-/, '')
    .replace(/-$/, '')
  return slug === '' ? 'theme' : slug
}

/** What the picker knows of an imported theme besides its document. */
export interface ConvertOptions {
  id?: string
  name?: string
  source?: string
  /** The editor's base theme: "vs", "vs-dark", "hc-black", "hc-light". */
  uiTheme?: string
}

/**
 * A theme record from a VS Code theme document. Throws an Error whose message the picker shows
 * when the document is not an object or its "tokenColors" is not a list.
 */
export function convertEditorTheme(doc: EditorThemeDocument, options: ConvertOptions = {}): Theme {
  if (!isObject(doc)) throw new Error('A theme must be a JSON object')
  const colors = isObject(doc.colors) ? doc.colors : {}
  const pick = (...keys: string[]): string | undefined => {
    for (const key of keys) {
      const value = colors[key]
      if (typeof value === 'string' && parseColor(value)) return value
    }
    return undefined
  }

  const t = typeof doc.type === 'string' ? doc.type.toLowerCase() : ''
  const u = options.uiTheme ?? ''
  const editorBackground = pick('editor.background')
  let type: ColorScheme =
    t === 'light' || t === 'hclight' || u === 'vs' || u === 'hc-light'
      ? 'light'
      : t === 'dark' || t === 'hc' || u === 'vs-dark' || u === 'hc-black'
        ? 'dark'
        : editorBackground !== undefined && luminance(editorBackground) > 0.4
          ? 'light'
          : 'dark'
  const bg =
    flattenColor(editorBackground, type === 'dark' ? '#000000' : '#ffffff') ?? (type === 'dark' ? '#1e1e1e' : '#ffffff')
  if (t === '' && u === '') type = luminance(bg) > 0.4 ? 'light' : 'dark'
  const dark = type === 'dark'
  const text = flattenColor(pick('editor.foreground', 'foreground'), bg) ?? (dark ? '#d4d4d4' : '#1f1f1f')
  const mix = (k: number) => mixColor(bg, text, k)
  const ansi = (name: string) => flattenColor(pick('terminal.ansi' + name), bg)
  const over = (base: string, ...keys: string[]) => flattenColor(pick(...keys), base)
  const notBg = (c: string | undefined) => (c !== undefined && c.toLowerCase() === bg.toLowerCase() ? undefined : c)

  const bg2 = notBg(over(bg, 'sideBar.background', 'activityBar.background', 'editorGroupHeader.tabsBackground')) ?? mix(0.035)
  const bg3 = notBg(over(bg2, 'input.background', 'tab.inactiveBackground', 'dropdown.background')) ?? mix(0.08)
  const accent = over(bg, 'button.background', 'focusBorder', 'activityBarBadge.background', 'textLink.foreground', 'progressBar.background')
  const ok = over(bg, 'gitDecoration.addedResourceForeground') ?? ansi('Green')
  const err = over(bg, 'errorForeground', 'editorError.foreground', 'list.errorForeground') ?? ansi('Red')
  const candidates: Record<string, string | undefined> = {
    bg,
    'bg-2': bg2,
    'bg-3': bg3,
    'bg-hover': over(bg2, 'list.hoverBackground') ?? mix(0.07),
    'bg-active': over(bg2, 'list.inactiveSelectionBackground', 'list.activeSelectionBackground') ?? mix(0.12),
    text,
    'text-2': over(bg, 'descriptionForeground') ?? mixColor(text, bg, 0.28),
    'text-3': over(bg, 'editorLineNumber.foreground') ?? mixColor(text, bg, 0.5),
    border: over(bg, 'panel.border', 'sideBar.border', 'editorGroup.border', 'tab.border', 'contrastBorder') ?? mix(0.12),
    'border-strong': over(bg, 'input.border', 'dropdown.border') ?? mix(0.22),
    accent,
    'accent-hover': over(bg, 'button.hoverBackground') ?? (accent && mixColor(accent, dark ? '#ffffff' : '#000000', 0.12)),
    'accent-soft': accent && withAlpha(accent, 0.16),
    'accent-fg': over(accent ?? bg, 'button.foreground') ?? (accent && contrastText(accent)),
    ok,
    warn: over(bg, 'editorWarning.foreground', 'list.warningForeground') ?? ansi('Yellow'),
    err,
    info: over(bg, 'editorInfo.foreground') ?? ansi('Blue'),
    redirect: ansi('Magenta'),
    'var-ok-fg': ok,
    'var-ok-bg': ok && withAlpha(ok, 0.16),
    'var-bad-fg': err,
    'var-bad-bg': err && withAlpha(err, 0.18),
    'm-get': ansi('Green'),
    'm-post': ansi('Yellow'),
    'm-put': ansi('Blue'),
    'm-patch': ansi('Magenta'),
    'm-delete': ansi('Red'),
    'm-head': ansi('Cyan'),
    'm-options': ansi('BrightMagenta'),
  }
  const vars: Record<string, string> = {}
  for (const [name, value] of Object.entries(candidates)) if (value !== undefined) vars[name] = value

  const editor: Theme['editor'] = {
    background: bg,
    foreground: text,
    gutterBackground: flattenColor(pick('editorGutter.background'), bg) ?? bg,
  }
  const caret = flattenColor(pick('editorCursor.foreground'), bg)
  const selection = pick('editor.selectionBackground')
  const lineHighlight = pick('editor.lineHighlightBackground')
  const gutterForeground = flattenColor(pick('editorLineNumber.foreground'), bg)
  if (caret) editor.caret = caret
  if (selection) editor.selection = selection
  if (lineHighlight) editor.lineHighlight = lineHighlight
  if (gutterForeground) editor.gutterForeground = gutterForeground

  const rules = tokenRulesOf(doc.tokenColors)
  const tokens: Partial<Record<TokenKind, TokenStyle>> = {}
  for (const [kind, scopes] of tokenScopes) {
    for (const scope of scopes) {
      const found = bestRuleFor(rules, scope)
      if (found.foreground === undefined && found.fontStyle === undefined) continue
      const style: TokenStyle = {}
      const color = flattenColor(found.foreground, bg)
      if (color) style.color = color
      if (found.fontStyle) style.fontStyle = found.fontStyle
      tokens[kind] = style
      break
    }
  }

  const name = options.name || (typeof doc.name === 'string' && doc.name) || 'Imported theme'
  const theme: Theme = { id: options.id ?? 'vscode:' + themeSlug(name), name, type, vars, editor, tokens }
  if (options.source !== undefined) theme.source = options.source
  return theme
}
