// A small GraphQL schema for the tests of the schema cache and the docs browser: every kind of
// type, a deprecated field, arguments with defaults, a mutation.
import { buildSchema } from 'graphql'

export const testSdl = `
  """A person"""
  type User implements Node { id: ID!, name: String @deprecated(reason: "use fullName"), friends(first: Int = 10): [User!]! }
  interface Node { id: ID! }
  enum Role { ADMIN, GUEST }
  union Result = User
  input UserFilter { role: Role, userName: String }
  type Query { user(id: ID!): User, users(filter: UserFilter): [User!]!, search(q: String!): [Result] }
  type Mutation { renameUser(id: ID!, name: String!): User }
`

export const servedSchema = buildSchema(testSdl)
