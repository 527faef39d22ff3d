import { describe, expect, it } from 'vitest'
import { createStore } from 'zustand/vanilla'
import { defaultSettings, type Settings } from '../model/settings'
import { moveProxyPasswordOut } from './proxy-password'
import type { AppStore } from './state'

function store(proxyUrl: string) {
  const notices: string[] = []
  const s = createStore<AppStore>()((set, get) => ({
    settings: { ...defaultSettings(), proxyUrl },
    updateSettings: (patch: Partial<Settings>) => set({ settings: { ...get().settings, ...patch } }),
    notify: (text: string) => notices.push(text),
  }) as unknown as AppStore)
  return { s, notices }
}

describe('moveProxyPasswordOut', () => {
  it('moves the password to the keyring, then keeps the URL without it', async () => {
    const { s } = store('http://ann:s3cret@127.0.0.1:8080')
    const saved: string[] = []
    const save = async (p: string) => {
      saved.push(p)
      return { masked: '••••••••', sessionOnly: false }
    }
    await moveProxyPasswordOut(s, save)
    expect(saved).toEqual(['s3cret'])
    expect(s.getState().settings.proxyUrl).toBe('http://ann@127.0.0.1:8080')
    // Once: nothing left to move.
    await moveProxyPasswordOut(s, save)
    expect(saved).toEqual(['s3cret'])
  })

  it('without a keyring (kept for the session only) the URL keeps its password for the next start', async () => {
    const { s, notices } = store('http://ann:s3cret@127.0.0.1:8080')
    await moveProxyPasswordOut(s, async () => ({ masked: '••••••••', sessionOnly: true }))
    expect(s.getState().settings.proxyUrl).toBe('http://ann:s3cret@127.0.0.1:8080')
    expect(notices).toEqual([])
  })

  it('a keyring that fails keeps the URL as it was and says why', async () => {
    const { s, notices } = store('http://ann:s3cret@127.0.0.1:8080')
    await moveProxyPasswordOut(s, () => Promise.reject(new Error('Could not save the password: locked')))
    expect(s.getState().settings.proxyUrl).toBe('http://ann:s3cret@127.0.0.1:8080')
    expect(notices[0]).toContain('locked')
  })
})
