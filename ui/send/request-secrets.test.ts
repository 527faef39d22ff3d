import { describe, expect, it } from 'vitest'
import type { CookieRecord } from '../api/wire'
import { newAuth, newBody, newCollection, newEnvironment, newMultipartRow, newRequest, newRow } from '../model/factories'
import type { Auth, Body, Workspace } from '../model/records'
import { jarCookieNames, jarCookieValues, requestSecrets, shortSecretPlaces } from './request-secrets'

// Collection "c" with a secret in its active environment, a plain variable, and a Bearer auth
// built from the secret for requests that inherit.
function workspace(collectionAuth: Auth = { ...newAuth('bearer'), token: 'tok-{{token}}' }): Workspace {
  const env = { ...newEnvironment('Dev'), id: 'env', variables: [{ ...newRow('token', 's3cret'), secret: true }, newRow('user', 'ann')] }
  const c = { ...newCollection('c'), id: 'c', auth: collectionAuth, environments: [env], activeEnvironmentId: 'env', variables: [newRow('host', 'h.test')] }
  return { version: 1, collections: [c], environments: [], globals: [{ ...newRow('g', 'global-secret'), secret: true }], activeEnvironmentId: null }
}

const placed = (auth: Auth) => ({ draft: newRequest({ auth }), requestId: null, collectionId: 'c' })

describe('requestSecrets', () => {
  it.each<[string, Auth, string[]]>([
    ['an inherited bearer token, resolved', newAuth('inherit'), ['tok-s3cret']],
    ['a Basic password but not the user name', { ...newAuth('basic'), username: '{{user}}', password: 'pw-1' }, ['pw-1']],
    ['an API key value', { ...newAuth('apikey'), key: 'X-Key', value: 'k-1' }, ['k-1']],
    [
      'the OAuth 2.0 tokens, client secret and password',
      { ...newAuth('oauth2'), oauth2: { accessToken: 'at', refreshToken: 'rt', clientSecret: '{{token}}', password: 'pw', clientId: 'app' } },
      ['at', 'rt', 's3cret', 'pw'],
    ],
    ['nothing more without auth', newAuth('none'), []],
  ])('gives the secret variables and %s', (_, auth, credentials) => {
    expect(requestSecrets(placed(auth), workspace()).sort()).toEqual(['global-secret', 's3cret', ...credentials].sort())
  })
})

describe('shortSecretPlaces', () => {
  // The secret "pin" is short; "token" (collection environment) and "g" (globals) are long.
  const ws = (): Workspace => {
    const w = workspace(newAuth('none'))
    return { ...w, globals: [...w.globals, { ...newRow('pin', '1'), secret: true }, newRow('wrapped', 'p-{{pin}}')] }
  }
  const places = (fields: Parameters<typeof newRequest>[0], w = ws()) =>
    shortSecretPlaces({ draft: newRequest({ auth: newAuth('inherit'), ...fields }), requestId: null, collectionId: 'c' }, w)

  it.each<[string, Parameters<typeof newRequest>[0], { headers?: string[]; params?: string[]; fields?: string[] }]>([
    [
      'headers holding it directly or through a variable, names resolved',
      { headers: [newRow(' X-Pin ', '{{pin}}'), newRow('X-{{wrapped}}', 'x'), newRow('X-W', '{{wrapped}}'), newRow('X-Long', '{{token}}'), newRow('X-Off', '{{pin}}', false)] },
      { headers: ['X-Pin', 'X-W'] },
    ],
    ['query parameters, names decoded', { url: 'http://{{host}}/a?p%20n={{pin}}&page=1&t={{token}}#{{pin}}' }, { params: ['p n'] }],
    [
      'form fields',
      { body: { ...newBody(), mode: 'form', form: [newRow('pin', '{{pin}}'), newRow('user', 'ann')], multipart: [newMultipartRow('m', '{{pin}}')] } as Body },
      { fields: ['pin'] },
    ],
    ['multipart fields', { body: { ...newBody(), mode: 'multipart', multipart: [newMultipartRow('m', 'x{{pin}}')] } as Body }, { fields: ['m'] }],
    [
      'JSON members, quoted or not, escaped names read',
      { body: { ...newBody(), mode: 'json', raw: '{"a\\"b": "{{pin}}", "n": {{pin}}, "o": {"deep": [1, {{wrapped}}]}, "t": "{{token}}"}' } as Body },
      { fields: ['a"b', 'n'] },
    ],
    ['GraphQL variables', { body: { ...newBody(), mode: 'graphql', graphql: { query: '{a}', variables: '{"id": {{pin}}}' } } as Body }, { fields: ['id'] }],
  ])('names %s', (_, fields, want) => {
    expect(places(fields)).toEqual({ headers: [], params: [], fields: [], ...want })
  })

  it('names the place of a short API key value, and nothing for long secrets', () => {
    const apikey = (value: string, addTo: Auth['addTo']) => places({ auth: { ...newAuth('apikey'), key: 'k-{{host}}', value, addTo } })
    expect(apikey('{{pin}}', 'query')).toEqual({ headers: [], params: ['k-h.test'], fields: [] })
    expect(apikey('ab', 'header')).toEqual({ headers: ['k-h.test'], params: [], fields: [] })
    expect(apikey('long-key-value', 'header')).toEqual({ headers: [], params: [], fields: [] })
  })
})

describe('jarCookieValues and jarCookieNames', () => {
  const cookie = (domain: string, value: string, name = 'n'): CookieRecord => ({ name, value, domain, path: '/', secure: false, httpOnly: false, expires: null })
  it('give the values and names of the cookies for the hosts of the URLs and their parent domains', () => {
    const jar = [cookie('api.test', 'host', 'sid'), cookie('.example.test', 'parent'), cookie('other.test', 'other', 'o'), cookie('i.api.test', 'child', 'c'), cookie('api.test', ' ', 'sid')]
    const urls = ['http://API.test:8080/x', 'https://a.b.example.test/cb', 'not a url']
    expect(jarCookieValues(jar, urls)).toEqual(['host', 'parent'])
    expect(jarCookieNames(jar, urls)).toEqual(['sid', 'n'])
  })
})
