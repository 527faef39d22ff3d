// Placeholder of the response pane until the response viewer is in this build.
import type { Example } from '../../model/records'
import type { ResponseState } from '../../store/state'

/** Properties of `ResponsePane`. */
export interface ResponsePaneProps {
  tabId: string
  state: ResponseState | undefined
  example: Example | null
  onCloseExample: () => void
  onSaveExample: () => void
}

/** A labelled placeholder that shows the response state's status. */
export function ResponsePane({ state, example }: ResponsePaneProps) {
  return (
    <div className="response" data-stand-in="ResponsePane">
      <p className="muted">Response pane</p>
      {example ? <p className="example-banner">{example.name}</p> : null}
      {state ? <p className="response-status">{state.status === 'done' ? String(state.response?.status ?? '') : state.status}</p> : null}
    </div>
  )
}
