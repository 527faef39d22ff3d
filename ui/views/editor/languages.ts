// The editors' languages, each loaded on first use so that start-up does not pay for them.
import type { LanguageSupport } from '@codemirror/language'

const loaders: Record<string, () => Promise<LanguageSupport>> = {
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  xml: () => import('@codemirror/lang-xml').then((m) => m.xml()),
  html: () => import('@codemirror/lang-html').then((m) => m.html()),
  javascript: () => import('@codemirror/lang-javascript').then((m) => m.javascript()),
}
const loaded = new Map<string, Promise<LanguageSupport>>()

/**
 * The language support for "json", "xml", "html" or "javascript" (the users' scripts), loaded
 * once and shared; undefined for any other name (plain text).
 */
export function editorLanguage(name: string): Promise<LanguageSupport> | undefined {
  const load = Object.hasOwn(loaders, name) ? loaders[name] : undefined
  if (!load) return undefined
  let support = loaded.get(name)
  if (!support) {
    support = load()
    // A failed load (a chunk that could not be fetched) is tried again by the next editor.
    support.catch(() => loaded.delete(name))
    loaded.set(name, support)
  }
  return support
}
