// A text with the find bar's matches wrapped in marks.
import { markPieces } from '../../response/viewer-texts'

/** The text, its matches of `pattern` in marks of the class "search-hit". */
export function Marked({ text, pattern }: { text: string; pattern: RegExp | null }) {
  if (!pattern) return <>{text}</>
  return (
    <>
      {markPieces(text, pattern).map((p, i) =>
        p.hit ? (
          <mark key={i} className="search-hit">
            {p.text}
          </mark>
        ) : (
          p.text
        ),
      )}
    </>
  )
}
