// Placeholder of the GraphQL pane until it is in this build.
import type { Body, Tab } from '../../model/records'
import type { VariableContext } from '../editor/variable-info'

/** Properties of `GraphqlPane`. */
export interface GraphqlPaneProps {
  body: Body
  onChange: (body: Body) => void
  varContext: VariableContext
  tab: Tab
}

/** A labelled placeholder. */
export function GraphqlPane(_props: GraphqlPaneProps) {
  return (
    <div className="graphql" data-stand-in="GraphqlPane">
      <p className="muted">GraphQL pane</p>
    </div>
  )
}

export default GraphqlPane
