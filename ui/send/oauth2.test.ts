import { describe, expect, it } from 'vitest'
import type { HttpResponse, SendRequest } from '../api/wire'
import { newAuth } from '../model/factories'
import type { OAuth2Config } from '../model/records'
import { defaultSettings } from '../model/settings'
import {
  autoRefreshToken,
  base64Url,
  defaultOAuth2,
  forgetTokens,
  getNewToken,
  isTokenExpired,
  oauth2Of,
  parseTokenResponse,
  pkceChallenge,
  randomText,
  refreshAccessToken,
  requestToken,
  resolveOAuth2,
  type OAuthRoads,
} from './oauth2'

const settings = defaultSettings()
const reply = (status: number, bodyText: string, statusText = ''): HttpResponse => ({
  status, statusText, httpVersion: 'HTTP/1.1', url: '', headers: [], requestHeaders: [], bodyText, bodyBase64: null,
  contentType: '', size: bodyText.length, headersSize: 0, truncated: false, timeMs: 1, ttfbMs: 1, redirects: [], remoteAddr: null, viaProxy: false,
})

/** Roads that answer every token request with `answers` in turn and record what was sent. */
function roads(answers: HttpResponse[], caught?: (authUrl: string) => string) {
  const sent: SendRequest[] = []
  const authorized: string[] = []
  const r: OAuthRoads = {
    send: async (req) => {
      sent.push(req)
      const next = answers.shift()
      if (!next) throw new Error('Connection refused')
      return next
    },
    authorize: async (authUrl) => {
      authorized.push(authUrl)
      if (!caught) throw new Error('Sign-in window was closed')
      return caught(authUrl)
    },
  }
  return { r, sent, authorized }
}
const config = (patch: Partial<OAuth2Config>): OAuth2Config => ({ ...defaultOAuth2(), tokenUrl: 'http://127.0.0.1:9/token', ...patch })
const form = (req: SendRequest) => (req.body.type === 'form' ? Object.fromEntries(req.body.fields) : {})

describe('the config', () => {
  it('reads missing keys as defaults, forgets tokens and resolves its texts', () => {
    expect(oauth2Of(newAuth('oauth2'))).toEqual(defaultOAuth2())
    expect(oauth2Of({ oauth2: { scope: 'a', pkce: undefined } })).toMatchObject({ scope: 'a', pkce: true, addTo: 'header' })
    const auth = { ...newAuth('oauth2'), oauth2: { accessToken: 't', refreshToken: 'r', tokenType: 'x', expiresAt: 5, obtainedAt: 4, scope: 's' } }
    expect(forgetTokens(auth).oauth2).toMatchObject({ accessToken: '', refreshToken: '', tokenType: '', expiresAt: 0, obtainedAt: 0, scope: 's' })
    const vars = new Map([['id', ' me '], ['pw', ' secret ']])
    expect(resolveOAuth2(config({ clientId: '{{id}}', password: '{{pw}}', refreshToken: '{{id}}' }), vars)).toMatchObject({
      clientId: 'me', password: ' secret ', refreshToken: '{{id}}',
    })
  })

  it('counts a token expired 30 seconds early, and never without an expiry', () => {
    expect(isTokenExpired({ expiresAt: 0 }, 1e12)).toBe(false)
    expect(isTokenExpired({ expiresAt: 1e12 + 20000 }, 1e12)).toBe(true)
    expect(isTokenExpired({ expiresAt: 1e12 + 40000 }, 1e12)).toBe(false)
  })

  it('makes PKCE challenges and random texts', async () => {
    // RFC 7636, appendix B.
    expect(await pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk', 'S256')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM')
    expect(await pkceChallenge('v', 'plain')).toBe('v')
    expect(base64Url(new Uint8Array([251, 255]))).toBe('-_8')
    expect(randomText(24)).toMatch(/^[A-Za-z0-9_-]{24}$/)
  })
})

describe('token replies', () => {
  it.each([
    [{ access_token: 'a', expires_in: 60, refresh_token: 'r', token_type: 'mac' }, { accessToken: 'a', refreshToken: 'r', tokenType: 'mac', expiresAt: 61000, obtainedAt: 1000 }],
    [{ access_token: 'a' }, { accessToken: 'a', refreshToken: '', tokenType: 'Bearer', expiresAt: 0, obtainedAt: 1000 }],
    [{ access_token: 'a', expires_in: '30' }, { expiresAt: 31000 }],
    [{ access_token: 'a', expires_in: -5 }, { expiresAt: 0 }],
  ])('%j', (fields, tokens) => {
    expect(parseTokenResponse(fields, 1000)).toMatchObject(tokens)
  })

  it.each([
    [{ error: 'invalid_grant', error_description: 'expired' }, 'invalid_grant: expired'],
    [{ error: 'invalid_grant' }, 'invalid_grant'],
    [{ access_token: '' }, 'The response had no access_token'],
    [null, 'The response had no access_token'],
  ])('fails on %j', (fields, error) => {
    expect(() => parseTokenResponse(fields, 0)).toThrow(error)
  })
})

describe('requestToken', () => {
  it('authenticates the client in a Basic header, form-encoded first, or in the form', async () => {
    const { r, sent } = roads([reply(200, '{"access_token":"a"}'), reply(200, 'access_token=b&expires_in=10')])
    const c = config({ clientId: 'my id', clientSecret: 's&t' })
    await expect(requestToken(c, [['grant_type', 'client_credentials']], settings, r)).resolves.toMatchObject({ accessToken: 'a' })
    expect(sent[0]).toMatchObject({ method: 'POST', url: c.tokenUrl, options: { useCookies: false, maxBodyBytes: 5242880, userAgent: null } })
    expect(sent[0].headers).toEqual([['Accept', 'application/json'], ['Authorization', `Basic ${btoa('my+id:s%26t')}`]])
    // A form-encoded reply is read like a JSON one; without a client id the secret goes into the form.
    await expect(requestToken(config({ clientSecret: 's' }), [['grant_type', 'x']], settings, r)).resolves.toMatchObject({ accessToken: 'b' })
    expect(sent[1].headers).toEqual([['Accept', 'application/json']])
    expect(form(sent[1])).toEqual({ grant_type: 'x', client_secret: 's' })
  })

  it('reports error replies, HTTP errors and a missing token URL', async () => {
    const long = 'x'.repeat(400)
    const { r } = roads([reply(401, '{"error":"invalid_client","error_description":"bad"}'), reply(500, long, 'Internal Server Error'), reply(503, '', 'Service Unavailable')])
    await expect(requestToken(config({}), [], settings, r)).rejects.toThrow(/^invalid_client: bad$/)
    await expect(requestToken(config({}), [], settings, r)).rejects.toThrow(`Token endpoint returned 500 Internal Server Error: ${'x'.repeat(300)}`)
    await expect(requestToken(config({}), [], settings, r)).rejects.toThrow(/^Token endpoint returned 503 Service Unavailable$/)
    await expect(requestToken(config({ tokenUrl: '' }), [], settings, r)).rejects.toThrow('Set the access token URL first')
  })
})

describe('getNewToken', () => {
  it('asks directly for the direct grants', async () => {
    const { r, sent } = roads([reply(200, '{"access_token":"a"}'), reply(200, '{"access_token":"b"}')])
    await getNewToken(config({ grant: 'client_credentials', scope: 'read', clientAuth: 'body' }), new Map(), settings, r)
    expect(form(sent[0])).toEqual({ grant_type: 'client_credentials', scope: 'read' })
    await getNewToken(config({ grant: 'password', username: 'u', password: '', clientAuth: 'body' }), new Map(), settings, r)
    expect(form(sent[1])).toEqual({ grant_type: 'password', username: 'u', password: '' })
  })

  it('signs in through the window and exchanges the code with its verifier', async () => {
    let challenge = ''
    const { r, sent, authorized } = roads([reply(200, '{"access_token":"a"}')], (authUrl) => {
      const q = new URL(authUrl).searchParams
      challenge = q.get('code_challenge') ?? ''
      return `https://localhost/oauth2/callback?code=c1&state=${q.get('state')}`
    })
    const c = config({ authUrl: 'https://id.test/authorize?scope=old&keep=1', clientId: 'app', scope: 'a b' })
    await expect(getNewToken(c, new Map(), settings, r)).resolves.toMatchObject({ accessToken: 'a' })
    const q = new URL(authorized[0]).searchParams
    expect(Object.fromEntries(q)).toMatchObject({ keep: '1', scope: 'a b', response_type: 'code', client_id: 'app', code_challenge_method: 'S256' })
    expect(authorized[0]).toContain('scope=a+b')
    const exchange = form(sent[0])
    expect(exchange).toMatchObject({ grant_type: 'authorization_code', code: 'c1', redirect_uri: 'https://localhost/oauth2/callback' })
    expect(await pkceChallenge(exchange.code_verifier, 'S256')).toBe(challenge)
  })

  it('takes an implicit token from the fragment, and refuses a wrong state or a missing code', async () => {
    const implicit = config({ grant: 'implicit', authUrl: 'https://id.test/a', state: 's1' })
    const ok = roads([], () => 'https://localhost/oauth2/callback#access_token=t&state=s1&expires_in=5')
    await expect(getNewToken(implicit, new Map(), settings, ok.r)).resolves.toMatchObject({ accessToken: 't', tokenType: 'Bearer' })
    expect(new URL(ok.authorized[0]).searchParams.get('code_challenge')).toBeNull()
    const wrong = roads([], () => 'https://localhost/oauth2/callback#access_token=t&state=other')
    await expect(getNewToken(implicit, new Map(), settings, wrong.r)).rejects.toThrow('The state returned by the provider does not match. Try again.')
    const code = config({ authUrl: 'https://id.test/a' })
    await expect(getNewToken(code, new Map(), settings, roads([], () => 'https://localhost/cb?error=access_denied').r)).rejects.toThrow(/^access_denied$/)
    const withState = (callback: string) => (authUrl: string) => `${callback}?state=${new URL(authUrl).searchParams.get('state')}`
    await expect(getNewToken(code, new Map(), settings, roads([], withState('https://localhost/cb')).r)).rejects.toThrow('The provider did not return an authorization code')
    await expect(getNewToken(config({ authUrl: '' }), new Map(), settings, ok.r)).rejects.toThrow('Set the authorization URL first')
    await expect(getNewToken(config({ authUrl: 'https://id.test', redirectUri: ' ' }), new Map(), settings, ok.r)).rejects.toThrow('Set the callback (redirect) URL first')
  })

  it.each([
    ['authorization_code', 'https://localhost/oauth2/callback?code=c1'],
    ['authorization_code', 'https://localhost/oauth2/callback?code=c1&state='],
    ['authorization_code', 'https://localhost/oauth2/callback?code=c1&state=S1'],
    ['implicit', 'https://localhost/oauth2/callback#access_token=t'],
    ['implicit', 'https://localhost/oauth2/callback?state=s1#access_token=t'],
  ])('refuses the %s callback %s, whose state is missing or another', async (grant, callback) => {
    const { r, sent } = roads([reply(200, '{"access_token":"a"}')], () => callback)
    const c = config({ grant, authUrl: 'https://id.test/a', state: 's1' })
    await expect(getNewToken(c, new Map(), settings, r)).rejects.toThrow('The state returned by the provider does not match. Try again.')
    expect(sent).toEqual([])
  })
})

describe('renewal', () => {
  const expired = { accessToken: 'old', expiresAt: 1 }
  it('refreshes, keeping the old refresh token when the reply has none', async () => {
    const { r, sent } = roads([reply(200, '{"access_token":"new"}')])
    await expect(refreshAccessToken(config({ refreshToken: 'r1', scope: 's' }), new Map(), settings, r)).resolves.toMatchObject({ accessToken: 'new', refreshToken: 'r1' })
    expect(form(sent[0])).toMatchObject({ grant_type: 'refresh_token', refresh_token: 'r1', scope: 's' })
    await expect(refreshAccessToken(config({}), new Map(), settings, r)).rejects.toThrow('There is no refresh token')
  })

  it('does what the grant allows before a send', async () => {
    const none = roads([])
    // Off, or a valid token: nothing. An expired browser-grant token without a refresh token: nothing either.
    expect(await autoRefreshToken(config({ ...expired, autoRefresh: false }), new Map(), settings, none.r)).toBeNull()
    expect(await autoRefreshToken(config({ accessToken: 'a', expiresAt: Date.now() + 3600000 }), new Map(), settings, none.r)).toBeNull()
    expect(await autoRefreshToken(config({ ...expired }), new Map(), settings, none.r)).toBeNull()
    expect(none.sent).toEqual([])
    // A browser grant whose refresh fails reports it.
    await expect(autoRefreshToken(config({ ...expired, refreshToken: 'r' }), new Map(), settings, none.r)).rejects.toThrow(
      'Could not refresh the OAuth 2.0 token: Connection refused',
    )
    // Client credentials: a failed refresh fetches a new token instead.
    const direct = roads([reply(400, '{"error":"invalid_grant"}'), reply(200, '{"access_token":"fresh"}')])
    const cc = config({ ...expired, refreshToken: 'r', grant: 'client_credentials' })
    await expect(autoRefreshToken(cc, new Map(), settings, direct.r)).resolves.toMatchObject({ accessToken: 'fresh' })
    expect(direct.sent.map((s) => form(s).grant_type)).toEqual(['refresh_token', 'client_credentials'])
  })
})
