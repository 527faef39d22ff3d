import { describe, expect, it } from 'vitest'
import { fakeApi } from './fake-api'

describe('fakeApi', () => {
  it('rejects a method no test faked with its name, and uses the methods a test hands in', async () => {
    await expect(fakeApi().api.cookies()).rejects.toThrow('not faked: cookies')
    await expect(fakeApi().api.mcpRequest('t', 'ping')).rejects.toThrow('not faked: mcpRequest')
    const { api } = fakeApi({ methods: { cookies: async () => [] } })
    await expect(api.cookies()).resolves.toEqual([])
  })
})
