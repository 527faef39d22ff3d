import { describe, expect, it } from 'vitest'
import { githubLink } from './github'
import { insomniaLink } from './insomnia'
import { postmanLink } from './postman'

describe('the linked services over the api', () => {
  it('reads verifyTls at each call, answers a failed status read as none and ignores a failed delete', async () => {
    const calls: unknown[][] = []
    const fail = () => Promise.reject(new Error('Could not reach the credential store'))
    let verify = true
    const postman = postmanLink(
      {
        postmanKeyStatus: fail,
        postmanKeySave: async (...a) => (calls.push(['save', ...a]), null),
        postmanKeyDelete: fail,
        postmanGet: async (...a) => (calls.push(['get', ...a]), { ok: true }),
      },
      () => verify,
    )
    const github = githubLink(
      {
        githubTokenStatus: async () => '••••abcd',
        githubTokenSave: fail,
        githubTokenDelete: fail,
        githubRequest: async (...a) => (calls.push(['request', ...a]), { status: 200, body: null, headers: {} }) as never,
      },
      () => verify,
    )
    expect(await postman.keyStatus()).toBeNull()
    await expect(postman.keyDelete()).resolves.toBeUndefined()
    await expect(github.tokenSave('t')).rejects.toThrow('Could not reach the credential store')
    expect(await github.tokenStatus()).toBe('••••abcd')
    await postman.keySave('PMAK-1')
    expect(await postman.get('/me', null)).toEqual({ ok: true })
    verify = false
    await github.request('GET', '/user', undefined, 'typed')
    expect(calls).toEqual([
      ['save', 'PMAK-1'],
      ['get', '/me', null, true],
      ['request', 'GET', '/user', undefined, 'typed', false],
    ])
    const local = { found: false } as never
    expect(await insomniaLink({ insomniaLocal: async () => local }).local()).toBe(local)
  })
})
