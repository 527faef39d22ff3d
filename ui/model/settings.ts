// The preferences record of the web UI, its defaults, and the values its readers derive.
import type { SendOptions } from '../api/wire'
import type { KeyValRow } from './records'

/** One header row of `defaultHeaders`. */
export type KeyValueRow = KeyValRow

/** GitHub sync choices the GitHub dialog remembers. */
export interface GithubSettings {
  repo: string
  branch: string
  dir: string
  includeEnvironments: boolean
  includeSecrets: boolean
}

/** The settings record; keys are the stored format and stand in this order. */
export interface Settings {
  theme: string
  customThemes: unknown[]
  uiFontSize: number
  zoom: number
  layout: string
  autoSave: boolean
  restoreTabs: boolean
  confirmCloseDirty: boolean
  defaultMethod: string
  showSidebar: boolean
  sidebarWidth: number
  splitRatio: number
  timeoutMs: number
  followRedirects: boolean
  maxRedirects: number
  verifyTls: boolean
  httpVersion: string
  useCookies: boolean
  sendUserAgent: boolean
  userAgent: string
  autoContentType: boolean
  defaultHeaders: KeyValueRow[]
  proxyEnabled: boolean
  proxyUrl: string
  noProxy: string
  maxBodyMb: number
  prettyPrint: boolean
  previewHtml: boolean
  exportMaskSecrets: boolean
  editorFontSize: number
  wrapLines: boolean
  lineNumbers: boolean
  indent: number
  saveHistory: boolean
  historyLimit: number
  codegenLanguage: string
  codegenIndent: string
  codegenLongFlags: boolean
  codegenContinuation: string
  codegenIncludeOptions: boolean
  graphqlAutoFetch: boolean
  autoUpdate: boolean
  showConsole: boolean
  consoleDetached: boolean
  consoleHeight: number
  consoleLimit: number
  consoleCaptureBodies: boolean
  consoleOpenOnError: boolean
  consoleShowProgress: boolean
  github: GithubSettings
  /** Keys of a stored document that this version does not know are kept and written back. */
  [other: string]: unknown
}

/** A new record with every key at its default (new lists and a new `github` each call). */
export function defaultSettings(): Settings {
  return {
    theme: 'system',
    customThemes: [],
    uiFontSize: 13,
    zoom: 1,
    layout: 'horizontal',
    autoSave: true,
    restoreTabs: true,
    confirmCloseDirty: true,
    defaultMethod: 'GET',
    showSidebar: true,
    sidebarWidth: 280,
    splitRatio: 0.5,
    timeoutMs: 30000,
    followRedirects: true,
    maxRedirects: 10,
    verifyTls: true,
    httpVersion: 'auto',
    useCookies: true,
    sendUserAgent: true,
    userAgent: 'Zembra/{version}',
    autoContentType: true,
    defaultHeaders: [],
    proxyEnabled: false,
    proxyUrl: '',
    noProxy: 'localhost,127.0.0.1',
    maxBodyMb: 50,
    prettyPrint: true,
    previewHtml: true,
    exportMaskSecrets: true,
    editorFontSize: 13,
    wrapLines: true,
    lineNumbers: true,
    indent: 2,
    saveHistory: true,
    historyLimit: 200,
    codegenLanguage: 'curl',
    codegenIndent: '2',
    codegenLongFlags: true,
    codegenContinuation: '\\',
    codegenIncludeOptions: false,
    graphqlAutoFetch: true,
    autoUpdate: true,
    showConsole: false,
    consoleDetached: false,
    consoleHeight: 260,
    consoleLimit: 200,
    consoleCaptureBodies: true,
    consoleOpenOnError: false,
    consoleShowProgress: true,
    github: { repo: '', branch: '', dir: 'zembra', includeEnvironments: false, includeSecrets: false },
  }
}

/** The defaults with every top-level key of a stored document written over them, unchecked.
 * Anything but a JSON object (null included) gives the defaults. */
export function mergeStoredSettings(stored: unknown): Settings {
  // Spreading defines each key as the record's own, so a stored "__proto__" stays a plain key
  // instead of replacing the record's prototype.
  if (stored && typeof stored === 'object' && !Array.isArray(stored)) return { ...defaultSettings(), ...stored }
  return defaultSettings()
}

/** A new record: the current keys with the patch's top-level keys written over them. */
export function patchSettings(current: Settings, patch: Partial<Settings>): Settings {
  return { ...current, ...patch }
}

/** The defaults, keeping the sidebar switch, the imported themes and the GitHub choices. */
export function resetSettings(current: Settings): Settings {
  return { ...defaultSettings(), showSidebar: current.showSidebar, customThemes: current.customThemes, github: current.github }
}

/** The response size limit in bytes: 0 means none, negative sizes count as none. */
export function maxBodyBytes(s: Pick<Settings, 'maxBodyMb'>): number {
  return Math.max(0, Math.round(s.maxBodyMb * 1048576))
}

/** The proxy to send through, or null. */
export function proxyFor(s: Pick<Settings, 'proxyEnabled' | 'proxyUrl'>): string | null {
  const url = s.proxyUrl.trim()
  return s.proxyEnabled && url !== '' ? url : null
}

/** Hosts reached without the proxy, or null when there are none. */
export function noProxyFor(s: Pick<Settings, 'noProxy'>): string | null {
  return s.noProxy === '' ? null : s.noProxy
}

/** The automatic User-Agent value: only the first "{version}" is replaced. */
export function userAgentFor(s: Pick<Settings, 'userAgent'>, appVersion: string): string {
  return s.userAgent.replace('{version}', () => appVersion)
}

/** The time-out of MCP connections: 0 means 60 s there. */
export function mcpTimeoutMs(s: Pick<Settings, 'timeoutMs'>): number {
  return s.timeoutMs === 0 ? 60000 : s.timeoutMs
}

/** Indentation of generated code: a tab, or a positive number of spaces (2 otherwise). */
export function codegenIndentText(s: Pick<Settings, 'codegenIndent'>): string {
  if (s.codegenIndent === 'tab') return '\t'
  const n = Number(s.codegenIndent)
  return ' '.repeat(Number.isInteger(n) && n > 0 ? n : 2)
}

/** History and console keep at least one entry. */
export const historyLimitOf = (s: Pick<Settings, 'historyLimit'>) => Math.max(1, s.historyLimit)
export const consoleLimitOf = (s: Pick<Settings, 'consoleLimit'>) => Math.max(1, s.consoleLimit)

/** The HTTP options of a send, from the settings. */
export function sendOptions(settings: Settings): SendOptions {
  return {
    timeoutMs: settings.timeoutMs,
    followRedirects: settings.followRedirects,
    maxRedirects: settings.maxRedirects,
    verifyTls: settings.verifyTls,
    proxy: proxyFor(settings),
    noProxy: noProxyFor(settings),
    useCookies: settings.useCookies,
    maxBodyBytes: maxBodyBytes(settings),
    httpVersion: settings.httpVersion,
    userAgent: null,
  }
}
