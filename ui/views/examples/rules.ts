// What the examples panel does with its list, apart from drawing it.
import { formatSize } from '../../model/format'
import type { Example } from '../../model/records'

/** The status badge's text: the code, or "—" for an example without one (0 or missing). */
export const exampleStatusLabel = (status: number | null | undefined) => (status ? String(status) : '—')

/** The size of an example's body as the user reads it: its UTF-8 bytes, e.g. "6 B". */
export const exampleBodySize = (body: string | null | undefined) => formatSize(new TextEncoder().encode(body ?? '').length)

/** The example a click on a row chooses: that row's, or none (the live response) when it is
 * already the chosen one. */
export const exampleAfterClick = (id: string, selected: string | null | undefined) => (id === selected ? null : id)

/** The list with the example renamed to the trimmed `text`; null when there is nothing to
 * change (a blank text, the same name, or no such example). */
export function renameExample(examples: readonly Example[], id: string, text: string): Example[] | null {
  const name = text.trim()
  const old = examples.find((e) => e.id === id)
  if (!name || !old || old.name === name) return null
  return examples.map((e) => (e === old ? { ...e, name } : e))
}

/** Removes an example. When it was the chosen one, the view goes back to the live response
 * before the list changes, so nothing ever shows an example that is gone. */
export function deleteExample(
  examples: readonly Example[],
  id: string,
  selected: string | null | undefined,
  calls: { onSelect: (id: string | null) => void; onChange: (examples: Example[]) => void },
): void {
  if (selected === id) calls.onSelect(null)
  calls.onChange(examples.filter((e) => e.id !== id))
}
