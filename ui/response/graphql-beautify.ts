// Beautify of a GraphQL body: the query laid out by the formatter, which keeps the user's
// comments (a parse-and-print round trip would drop every "# comment"), and the variables
// re-indented token by token (numbers stay as written). The formatter loads on first use.
import { beautifyJson } from './beautify'
import type { Body } from '../model/records'

/** The toast of a query that could not be laid out. */
export const queryNotBeautified = 'Query has syntax errors, so it was left as is'

/** The laid-out GraphQL member and, when the query could not be laid out, the error to show. */
export interface GraphqlBeautified {
  graphql: Body['graphql']
  error: string | null
}

/** The query laid out with `indent` spaces; throws when it does not parse. */
export async function formatQuery(query: string, indent: number): Promise<string> {
  const [{ format }, graphqlPlugin] = await Promise.all([import('prettier/standalone'), import('prettier/plugins/graphql')])
  return format(query, { parser: 'graphql', plugins: [graphqlPlugin], tabWidth: indent, useTabs: false })
}

/**
 * Beautifies a GraphQL body's member: the query when it parses (else it stays as it is and
 * `error` says so), and, independently, the variables when they are JSON.
 */
export async function beautifyGraphql(graphql: Body['graphql'], indent: number): Promise<GraphqlBeautified> {
  let query = graphql.query
  let error: string | null = null
  try {
    query = await formatQuery(graphql.query, indent)
  } catch {
    error = queryNotBeautified
  }
  const variables = graphql.variables.trim() === '' ? graphql.variables : (beautifyJson(graphql.variables, indent) ?? graphql.variables)
  return { graphql: { ...graphql, query, variables }, error }
}
