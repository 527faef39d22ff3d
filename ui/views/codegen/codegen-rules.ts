// The generate-code dialog's rules without its view: options from the settings, the filtered
// and grouped target list, and the proposed file name.
import { codegenIndentText, type Settings } from '../../model/settings'

/** A target as the list shows it. */
export interface TargetRow {
  id: string
  language: string
  variant: string
}

/** The options of the generators, from the settings. */
export function codegenOptionsOf(s: Settings) {
  return {
    indent: codegenIndentText(s),
    longFlags: s.codegenLongFlags,
    continuation: s.codegenContinuation,
    includeOptions: s.codegenIncludeOptions,
    followRedirects: s.followRedirects,
    timeoutMs: s.timeoutMs,
    insecure: !s.verifyTls,
  }
}

/** The targets whose "language variant" holds the search (trimmed, any case), grouped by
 * language in the order of each group's first target. */
export function groupTargets<T extends TargetRow>(targets: readonly T[], search: string): Array<{ language: string; targets: T[] }> {
  const needle = search.trim().toLowerCase()
  const groups: Array<{ language: string; targets: T[] }> = []
  for (const t of targets) {
    if (needle && !`${t.language} ${t.variant}`.toLowerCase().includes(needle)) continue
    const group = groups.find((g) => g.language === t.language)
    if (group) group.targets.push(t)
    else groups.push({ language: t.language, targets: [t] })
  }
  return groups
}

/** The file name the save dialog proposes: "Main.java" for Java, else the request's name
 * (runs of other characters than letters, digits, "_", "." and "-" as one "_") and the
 * target's extension. */
export function codeFileName(name: string, ext: string): string {
  if (ext === 'java') return 'Main.java'
  return `${(name || 'request').replace(/[^A-Za-z0-9_.-]+/g, '_')}.${ext}`
}
