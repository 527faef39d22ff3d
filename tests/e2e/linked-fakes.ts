// Loopback fakes of the GitHub and Postman API routes the program uses. The GitHub fake keeps a
// repository's files in memory and names each by the sha that `git hash-object` gives; the
// Postman fake serves files exported from Postman. Both stop with their `close`.
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import http from 'node:http'
import type { AddressInfo } from 'node:net'
import { join } from 'node:path'

/** A request a fake received. */
export interface Seen {
  method: string
  path: string
  headers: http.IncomingHttpHeaders
  body: unknown
}

/** A running fake. */
export interface Fake {
  origin: string
  seen: Seen[]
  close: () => Promise<void>
}

type Handler = (req: Seen) => { status: number; body?: unknown; headers?: Record<string, string> }

async function serve(handle: Handler): Promise<Fake> {
  const seen: Seen[] = []
  const server = http.createServer((req, res) => {
    let text = ''
    req.on('data', (c) => (text += c))
    req.on('end', () => {
      let body: unknown = null
      try {
        body = text ? JSON.parse(text) : null
      } catch {
        body = text
      }
      const r: Seen = { method: req.method ?? '', path: req.url ?? '', headers: req.headers, body }
      seen.push(r)
      const out = handle(r)
      res.writeHead(out.status, { 'content-type': 'application/json', ...out.headers })
      res.end(out.body === undefined ? '' : JSON.stringify(out.body))
    })
  })
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok))
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    seen,
    close: () => new Promise((ok) => server.close(() => ok())),
  }
}

/** The sha git names a file's content by. */
export const gitSha = (content: Buffer) => execFileSync('git', ['hash-object', '--stdin'], { input: content }).toString().trim()

/** A GitHub fake with one account ("octo", token `token`) and one repository, octo/shelf
 * (branch "main"), whose files are in `files` by path. */
export async function fakeGithub(token: string) {
  const files = new Map<string, Buffer>()
  const blobs = new Map<string, Buffer>()
  const repo = '/repos/octo/shelf'
  const fake = await serve((r) => {
    if (r.headers.authorization !== `Bearer ${token}`) return { status: 401, body: { message: 'Bad credentials' } }
    const [path, query = ''] = r.path.split('?')
    if (r.method === 'GET' && path === '/user') return { status: 200, body: { login: 'octo', name: 'Octo Cat' } }
    if (r.method === 'GET' && path === repo)
      return { status: 200, body: { private: true, default_branch: 'main', html_url: 'https://example.invalid/octo/shelf', permissions: { push: true } } }
    if (r.method === 'GET' && path.startsWith('/repos/')) {
      if (!path.startsWith(repo + '/')) return { status: 404, body: { message: 'Not Found' } }
    }
    if (r.method === 'GET' && path.startsWith(`${repo}/branches/`))
      return path.endsWith('/main') ? { status: 200, body: { name: 'main' } } : { status: 404, body: { message: 'Branch not found' } }
    if (r.method === 'GET' && path.startsWith(`${repo}/git/blobs/`)) {
      const blob = blobs.get(path.slice(`${repo}/git/blobs/`.length))
      // GitHub wraps the base64 at 60 characters.
      return blob ? { status: 200, body: { content: blob.toString('base64').replace(/.{60}/g, '$&\n'), encoding: 'base64' } } : { status: 404 }
    }
    if (path.startsWith(`${repo}/contents`)) {
      const target = decodeURIComponent(path.slice(`${repo}/contents`.length).replace(/^\//, ''))
      if (r.method === 'GET') {
        if (!query.startsWith('ref=main')) return { status: 404, body: { message: 'No commit found for the ref' } }
        const listing = [...files].filter(([p]) => p.slice(0, p.lastIndexOf('/') < 0 ? 0 : p.lastIndexOf('/')) === target)
        if (listing.length === 0) return { status: 404, body: { message: 'Not Found' } }
        return { status: 200, body: listing.map(([p, c]) => ({ type: 'file', name: p.slice(p.lastIndexOf('/') + 1), path: p, sha: gitSha(c) })) }
      }
      const body = r.body as { sha?: string; content?: string; branch?: string }
      const existing = files.get(target)
      if (body.branch !== 'main') return { status: 422, body: { message: 'Invalid branch' } }
      if (r.method === 'PUT') {
        if (existing && body.sha !== gitSha(existing)) return { status: 409, body: { message: `${target} does not match` } }
        const content = Buffer.from(body.content ?? '', 'base64')
        files.set(target, content)
        blobs.set(gitSha(content), content)
        return { status: existing ? 200 : 201, body: { content: { path: target, sha: gitSha(content) } } }
      }
      if (r.method === 'DELETE') {
        if (!existing || body.sha !== gitSha(existing)) return { status: 409, body: { message: 'sha does not match' } }
        files.delete(target)
        return { status: 200, body: { commit: {} } }
      }
    }
    return { status: 404, body: { message: 'Not Found' } }
  })
  return { ...fake, files }
}

const fixtures = join(__dirname, 'fixtures/postman')
const fixture = (name: string) => JSON.parse(readFileSync(join(fixtures, name), 'utf8'))

/** A Postman fake for the API key `key`: one workspace "Team" with the sample collection, a
 * collection that is gone (404), one the key may not read (403), the sample environment, and
 * globals that answer 429 with retry-after 20 until `globalsOk` is set. */
export async function fakePostman(key: string) {
  const state = { globalsOk: false }
  const fake = await serve((r) => {
    if (r.headers['x-api-key'] !== key) return { status: 401, body: { error: { name: 'AuthenticationError', message: 'Invalid API Key.' } } }
    switch (r.path) {
      case '/me':
        return { status: 200, body: { user: { id: 1, username: 'pat', fullName: 'Pat Man', email: 'pat@example.invalid' } } }
      case '/workspaces':
        return { status: 200, body: { workspaces: [{ id: 'ws-1', name: 'Team', type: 'team', visibility: 'team' }] } }
      case '/workspaces/ws-1':
        return {
          status: 200,
          body: {
            workspace: {
              id: 'ws-1',
              collections: [
                { id: 'c-1', uid: '12-c-1', name: 'Sample Postman Collection' },
                { id: 'c-2', uid: '12-c-2', name: 'Gone' },
                { id: 'c-3', uid: '12-c-3', name: 'Private' },
              ],
              environments: [{ id: 'e-1', uid: '12-e-1', name: 'test-env' }],
            },
          },
        }
      case '/collections/12-c-1':
        return { status: 200, body: { collection: fixture('sample-collection.json') } }
      case '/collections/12-c-3':
      case '/collections/c-3':
        return { status: 403, body: { error: { name: 'forbiddenError', message: 'Forbidden scope' } } }
      case '/environments/12-e-1':
        return { status: 200, body: { environment: fixture('test-env.postman_environment.json') } }
      case '/workspaces/ws-1/global-variables':
        return state.globalsOk
          ? { status: 200, body: { values: [{ key: 'region', value: 'eu', enabled: true }] } }
          : { status: 429, body: { error: 'rateLimited' }, headers: { 'retry-after': '20' } }
      default:
        return { status: 404, body: { error: { name: 'instanceNotFoundError', message: 'not found' } } }
    }
  })
  return { ...fake, state }
}
