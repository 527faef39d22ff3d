// The notice beside an answer that the configured proxy needs a password Zembra does not hold.
import { useEffect, useState } from 'react'
import { useAppStore } from '../app-context'

/** Shows, beside an answer with this `status` (null: the send failed without one) that came
 * through the proxy (`viaProxy`; null: not known), that the proxy needs a password and none is
 * held; nothing otherwise. */
export function ProxyPasswordNotice({ status, viaProxy }: { status: number | null; viaProxy: boolean | null }) {
  const proxyWantsPassword = useAppStore((s) => s.proxyWantsPassword)
  const proxy = useAppStore((s) => (s.settings.proxyEnabled ? s.settings.proxyUrl : ''))
  const [wants, setWants] = useState(false)
  useEffect(() => {
    let live = true
    setWants(false)
    void proxyWantsPassword(status, viaProxy).then((yes) => live && setWants(yes))
    return () => {
      live = false
    }
  }, [status, viaProxy, proxy, proxyWantsPassword])
  if (!wants) return null
  return (
    <div className="banner warn">
      {status === 407
        ? 'The proxy asks for credentials, and Zembra holds no proxy password. Set it in Settings → Proxy.'
        : 'The proxy URL names a user, and Zembra holds no proxy password. Set it in Settings → Proxy.'}
    </div>
  )
}
