// Settings written by older versions may hold the proxy password inside the proxy URL; it is
// moved once into the credential store and the URL kept without it. Without a credential store
// the URL keeps it: the file already holds it, and taking it out would lose it at the next start.
import type { StoreApi } from 'zustand/vanilla'
import type { ProxyPasswordStatus } from '../api/wire'
import { errorText } from '../model/errors'
import { splitProxyPassword } from '../model/proxy-url'
import type { AppStore } from './state'

/** Moves a password found in the stored proxy URL to the credential store (through `save`);
 * the URL is rewritten only once the store keeps the password, so a failing or missing store
 * loses nothing. */
export async function moveProxyPasswordOut(
  store: StoreApi<AppStore>,
  save: (password: string) => Promise<ProxyPasswordStatus | null>,
): Promise<void> {
  const { url, password } = splitProxyPassword(store.getState().settings.proxyUrl)
  if (password === null) return
  try {
    const kept = await save(password)
    if (kept?.sessionOnly) return
  } catch (e) {
    store.getState().notify(`The proxy password could not be moved to the keyring: ${errorText(e)}`, 'error')
    return
  }
  // Only when nobody changed the URL meanwhile.
  const now = splitProxyPassword(store.getState().settings.proxyUrl)
  if (now.url === url) store.getState().updateSettings({ proxyUrl: url })
}
