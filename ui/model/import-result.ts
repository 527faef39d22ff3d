// What every importer produces and the import merge consumes.
import type { Collection, Environment, Request, Variable } from './records'

/** The records read from a paste, a file, an account, another app's data or a repository. */
export interface ImportResult {
  /** The source's label, shown to the user ("cURL", "Zembra", "Postman collection", ...). */
  format: string
  collections: Collection[]
  /** Global environments. */
  environments: Environment[]
  globals: Variable[]
  /** Only from a cURL command: opened in a new tab instead of being added to the tree. */
  request?: Request
  /** Only from an Insomnia export: each Insomnia `_id` that became a record, to its new id. */
  idMap?: Record<string, string>
  /** What the source asks for that the records cannot hold (a cURL option reading a file...),
   * one sentence each, for the import to show; absent when there is none. */
  warnings?: string[]
}
