import { describe, expect, it } from 'vitest'
import { newAuth, newCollection, newEnvironment, newRequest, newRow } from '../model/factories'
import type { Auth, Workspace } from '../model/records'
import { requestSecrets } from './request-secrets'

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
