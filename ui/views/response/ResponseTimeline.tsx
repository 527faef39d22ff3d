// The steps of one exchange, one monospace line each.
import type { HttpResponse } from '../../api/wire'
import { Marked } from './Marked'
import { timelineLines } from '../../response/viewer-texts'

const kinds = { '*': 'info', '>': 'out', '<': 'in', '↪': 'redirect' } as const

/** Properties of `ResponseTimeline`. */
export interface ResponseTimelineProps {
  response: HttpResponse
  /** The find bar's pattern, or null. */
  pattern?: RegExp | null
}

/** What was sent and received, the redirects and the totals. */
export function ResponseTimeline({ response, pattern = null }: ResponseTimelineProps) {
  return (
    <div className="timeline">
      {timelineLines(response).map((line, i) => (
        <div key={i} className={`tl-line ${kinds[line.prefix]}`}>
          <span className="tl-prefix">
            <Marked text={line.prefix} pattern={pattern} />
          </span>{' '}
          <Marked text={line.text} pattern={pattern} />
        </div>
      ))}
    </div>
  )
}
