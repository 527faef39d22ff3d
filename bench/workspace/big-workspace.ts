// A large workspace for the benchmark: one collection of `folders` folders holding
// `perFolder` requests each, every request filled in the way a real one would be.
import { newCollection, newFolder, newRequest, newRow } from '../../ui/model/factories'
import type { Workspace } from '../../ui/model/records'

export function bigWorkspace(folders = 200, perFolder = 50): Workspace {
  const collection = newCollection('Big API')
  collection.variables = [newRow('baseUrl', 'https://api.example.test/v2')]
  for (let f = 0; f < folders; f++) {
    const folder = newFolder(`Resource ${f}`)
    for (let r = 0; r < perFolder; r++) {
      const post = r % 2 === 1
      const request = newRequest(
        {
          name: `${post ? 'Create' : 'Get'} item ${f}.${r}`,
          url: `{{baseUrl}}/resources/${f}/items/${r}?expand=owner&limit=20`,
          params: [newRow('expand', 'owner'), newRow('limit', '20')],
          headers: [newRow('Accept', 'application/json'), newRow('X-Request-Id', '{{$uuid}}'), newRow('X-Tenant', 'acme')],
          description: `Item ${r} of resource ${f}: reads or writes one record of the test service.`,
        },
        post ? 'POST' : 'GET',
      )
      if (post) {
        request.body.mode = 'json'
        request.body.raw = JSON.stringify({ id: '{{$uuid}}', name: `item ${r}`, tags: ['a', 'b', 'c'], count: r }, null, 2)
      }
      folder.items.push(request)
    }
    collection.items.push(folder)
  }
  return { version: 1, collections: [collection], environments: [], globals: [], activeEnvironmentId: null }
}
