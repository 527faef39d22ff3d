// The workspace a first start shows: a few requests against a public HTTP test service.
import { newCollection, newEnvironment, newFolder, newRequest, newRow } from './factories'
import type { Request, Variable, Workspace } from './records'

const secret = (key: string, value: string): Variable => ({ ...newRow(key, value), secret: true })

const get = (name: string, url: string, more: Partial<Request> = {}) => newRequest({ name, url, ...more })

/** A new sample workspace (fresh ids every call). */
export function sampleWorkspace(): Workspace {
  const postBody = {
    ...newRequest().body,
    mode: 'json' as const,
    raw: ['{', '  "id": "{{$uuid}}",', '  "message": "Hello from Zembra",', '  "sentAt": "{{$isoTimestamp}}"', '}'].join('\n'),
  }
  const bearer = { ...newRequest().auth, type: 'bearer' as const, token: '{{token}}', prefix: 'Bearer' }
  const statusCodes = {
    ...newFolder('Status codes'),
    items: [get('404 Not Found', '{{baseUrl}}/status/404'), get('Redirect chain', '{{baseUrl}}/redirect/3')],
  }
  const collection = {
    ...newCollection('Sample API'),
    description: 'These requests go to httpbin.org, a public HTTP test service: send them to try Zembra.',
    variables: [newRow('baseUrl', 'https://httpbin.org')],
    items: [
      get('Get with query', '{{baseUrl}}/get?hello=world', { params: [newRow('hello', 'world')] }),
      newRequest({ name: 'Post JSON', url: '{{baseUrl}}/post', body: postBody }, 'POST'),
      get('Bearer auth', '{{baseUrl}}/bearer', { auth: bearer }),
      statusCodes,
    ],
  }
  const development = { ...newEnvironment('Development', 0), variables: [secret('token', 'qat-mirel-907')] }
  const production = { ...newEnvironment('Production', 3), variables: [secret('token', '')] }
  return {
    version: 1,
    collections: [collection],
    environments: [development, production],
    globals: [],
    activeEnvironmentId: development.id,
  }
}
