// The notice beside an answer or a failed send that the configured proxy asked for a password
// Zembra does not hold.
import { useEffect, useState } from 'react'
import type { ProxyPasswordAsk } from '../../model/proxy-url'
import { useAppStore } from '../app-context'

/** Shows, for a send that ended with an answer of this `status` or failed (`failed`; `status`
 * is then the proxy's own refusal, null when none) and whose exchange went to the proxy
 * (`viaProxy`; null: not known), that the proxy asked for a password and none is held;
 * nothing otherwise. */
export function ProxyPasswordNotice({ failed, status, viaProxy }: { failed: boolean; status: number | null; viaProxy: boolean | null }) {
  const proxyWantsPassword = useAppStore((s) => s.proxyWantsPassword)
  const proxy = useAppStore((s) => (s.settings.proxyEnabled ? s.settings.proxyUrl : ''))
  const [asked, setAsked] = useState<ProxyPasswordAsk | null>(null)
  useEffect(() => {
    let live = true
    setAsked(null)
    void proxyWantsPassword({ failed, status, viaProxy }).then((how) => live && setAsked(how))
    return () => {
      live = false
    }
  }, [failed, status, viaProxy, proxy, proxyWantsPassword])
  if (asked === null) return null
  return (
    <div className="banner warn">
      {asked === 'asks'
        ? 'The proxy asks for credentials, and Zembra holds no proxy password. Set it in Settings → Proxy.'
        : 'The proxy URL names a user, and Zembra holds no proxy password. Set it in Settings → Proxy.'}
    </div>
  )
}
