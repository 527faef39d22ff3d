import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { exportWorkspaceJson } from '../interchange/own-format'
import { newCollection, newEnvironment, newRequest } from '../model/factories'
import type { Variable } from '../model/records'
import { emptyWorkspace } from '../testing/import-fixtures'
import {
  collectionFileName,
  collectionFileText,
  fileIdOf,
  fileSlug,
  gitBlobSha,
  githubErrorText,
  normalizeFolder,
  parseRepository,
  restoreSecrets,
  secretCount,
  withoutExportedAt,
} from './github'

const v = (key: string, value: string, secret = false): Variable => ({ id: key, key, value, enabled: true, ...(secret ? { secret } : {}) })

describe('names in the repository', () => {
  it.each([
    ['octo/api', 'octo/api'],
    ['  https://GitHub.com/octo/api.git ', 'octo/api'],
    ['https://github.com/octo/api//', 'octo/api'],
    ['http://github.com/octo/my.repo_1', 'octo/my.repo_1'],
    ['-octo/api', null],
    [`${'a'.repeat(40)}/api`, null],
    [`${'a'.repeat(39)}/api`, `${'a'.repeat(39)}/api`],
    ['octo/.', null],
    ['octo/..', null],
    ['octo', null],
    ['octo/a/b', null],
  ])('%j names %j', (text, want) => {
    const r = parseRepository(text)
    expect(r ? `${r.owner}/${r.name}` : null).toBe(want)
  })

  it('slugs names and reads the collection id back from the file name', () => {
    expect(fileSlug('Crème brûlée')).toBe('Cre-me-bru-le-e')
    expect(fileSlug('!!!')).toBe('collection')
    expect(fileSlug('..a...b..')).toBe('a.b')
    expect(fileSlug('x'.repeat(80))).toHaveLength(60)
    const name = collectionFileName({ name: 'Orders API', id: '1a2b3c4d5e6f7a8b' })
    expect(name).toBe('Orders-API.1a2b3c4d5e6f7a8b.zembra.json')
    expect(fileIdOf(name)).toBe('1a2b3c4d5e6f7a8b')
    expect(fileIdOf('environments.zembra.json')).toBeNull()
    expect(fileIdOf('plain.zembra.json')).toBeNull()
    expect(fileIdOf('a.b.json')).toBeNull()
    expect(normalizeFolder(' a / . /b/../ ')).toBe('a/b')
  })

  it('hashes a text as git does', async () => {
    for (const text of ['', 'hello\n', '{"é": "ü — ✓"}\n']) {
      const git = execFileSync('git', ['hash-object', '--stdin'], { input: Buffer.from(text, 'utf8') }).toString().trim()
      expect(await gitBlobSha(text)).toBe(git)
    }
  })
})

describe('GitHub failures', () => {
  it.each([
    [401, {}, 'Saving: GitHub didn’t accept the access token. It may have expired or been revoked.'],
    [403, { message: 'Resource not accessible', errors: [{ code: 'forbidden' }] }, 'Saving: the access token isn’t allowed to do this (Resource not accessible: forbidden). Check the token’s permissions.'],
    [403, null, 'Saving: the access token isn’t allowed to do this. Check the token’s permissions.'],
    [404, {}, 'Saving: not found, or the access token can’t see it.'],
    [409, { message: 'sha mismatch' }, 'Saving: the repository changed while saving (sha mismatch). Try again.'],
    [409, {}, 'Saving: the repository changed while saving (conflict). Try again.'],
    [422, { message: 'Invalid', errors: [{ message: 'name exists', code: 'custom' }] }, 'Saving: GitHub answered HTTP 422: Invalid: name exists'],
  ])('%d %j', (status, body, want) => expect(githubErrorText('Saving', { status, body })).toBe(want))
})

describe('what a collection file holds', () => {
  const collection = () => {
    const c = newCollection('Orders')
    c.variables = [v('host', 'h'), v('key', 'k-secret', true)]
    c.auth = { ...c.auth, type: 'oauth2', oauth2: { accessToken: 'at', refreshToken: 'rt', tokenType: 'bearer', expiresAt: 9, obtainedAt: 8, clientId: 'cid' } }
    const env = newEnvironment('Prod', 0)
    env.variables = [v('pw', 'hunter2', true)]
    c.environments = [env]
    const example = { id: 'x1', name: 'Saved', status: 200, statusText: 'OK', headers: [], body: '', contentType: '', savedAt: 0 }
    c.items = [newRequest({ name: 'r', auth: { ...c.auth }, examples: [{ ...example, sentCookies: [['sid', 'ck-session-9']] }] })]
    return c
  }

  it('leaves out tokens always and secrets unless asked, and carries no time stamp', () => {
    const ws = { ...emptyWorkspace(), collections: [collection()] }
    const text = collectionFileText(exportWorkspaceJson, ws, ws.collections[0], false)
    expect(text).not.toMatch(/exportedAt|hunter2|k-secret|"at"|"rt"|ck-session-9/)
    expect(text).toContain('"clientId": "cid"')
    expect(text).toContain('"name": "Saved"')
    expect(collectionFileText(exportWorkspaceJson, ws, ws.collections[0], true)).not.toContain('ck-session-9')
    expect(collectionFileText(exportWorkspaceJson, ws, ws.collections[0], true)).toMatch(/hunter2[\s\S]*/)
    expect(withoutExportedAt('{\n  "zembra": 1,\n  "exportedAt": "2026-01-01T00:00:00.000Z",\n  "collections": []\n}')).toBe(
      '{\n  "zembra": 1,\n  "collections": []\n}',
    )
    expect(secretCount(ws, new Set([ws.collections[0].id]), false)).toBe(2)
    expect(secretCount(ws, new Set(), false)).toBe(0)
  })

  it('restores empty secrets from this computer when loading', () => {
    const local = collection()
    const ws = { ...emptyWorkspace(), collections: [local], globals: [v('g', 'local-g', true)] }
    const saved = JSON.parse(collectionFileText(exportWorkspaceJson, ws, local, false)).collections[0]
    const restored = restoreSecrets({ format: 'GitHub', collections: [saved], environments: [], globals: [v('g', '', true), v('h', '', true)] }, ws)
    expect(restored.collections[0].variables.map((x) => x.value)).toEqual(['h', 'k-secret'])
    expect(restored.collections[0].environments![0].variables[0].value).toBe('hunter2')
    expect(restored.globals.map((x) => x.value)).toEqual(['local-g', ''])
  })
})
