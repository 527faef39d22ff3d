// Lists, filters and deletes the cookies of the native cookie jar.
import { useCallback, useEffect, useState } from 'react'
import type { CookieRecord } from '../../store/state'
import { useAppStore } from '../app-context'
import { EmptyState, Icon, Modal } from '../kit'
import { cookieKey, cookieMatches, expiresText } from './dialog-rules'
import type { DialogFrameProps } from './frame'

/** Properties of `CookiesDialog`. */
export interface CookiesDialogProps {
  frame: DialogFrameProps
}

/** The cookies dialog. The list is a snapshot taken on opening and after each deletion. */
export function CookiesDialog({ frame }: CookiesDialogProps) {
  const listCookies = useAppStore((s) => s.listCookies)
  const removeCookie = useAppStore((s) => s.removeCookie)
  const clearCookies = useAppStore((s) => s.clearCookies)
  const confirm = useAppStore((s) => s.confirm)
  // null until the first fetch answered; a failed fetch leaves the list as it was.
  const [cookies, setCookies] = useState<CookieRecord[] | null>(null)
  const [filter, setFilter] = useState('')

  const refresh = useCallback(async () => {
    const list = await listCookies()
    if (list) setCookies(list)
  }, [listCookies])

  useEffect(() => {
    void refresh()
  }, [refresh])

  const remove = async (c: CookieRecord) => {
    if (await removeCookie(c)) await refresh()
  }
  const clear = async () => {
    const ok = await confirm({ title: 'Clear cookies', message: 'Delete all cookies?', okLabel: 'Delete all', cancelLabel: 'Cancel' })
    if (ok && (await clearCookies())) await refresh()
  }

  const shown = (cookies ?? []).filter((c) => cookieMatches(c, filter))
  const footer = (
    <>
      <span className="hint">Cookies are stored when “Send and store cookies” is on in Settings.</span>
      <span className="spacer" />
      <button type="button" className="btn danger" disabled={!cookies || cookies.length === 0} onClick={() => void clear()}>
        Delete all
      </button>
    </>
  )

  return (
    <Modal {...frame} footer={footer}>
      <div className="field-block">
        <input type="search" aria-label="Filter cookies" placeholder="Filter by domain, name or value" value={filter} onChange={(e) => setFilter(e.target.value)} />
        {cookies && cookies.length === 0 ? (
          <EmptyState title="No cookies stored" />
        ) : (
          <div className="table-wrap">
            <table className="table cookies-table">
              <thead>
                <tr>
                  <th>Domain</th>
                  <th>Name</th>
                  <th>Value</th>
                  <th>Path</th>
                  <th>Expires</th>
                  <th aria-label="Actions" />
                </tr>
              </thead>
              <tbody>
                {shown.map((c) => (
                  <tr key={cookieKey(c)} data-cookie={cookieKey(c)}>
                    <td>{c.domain}</td>
                    <td className="mono">{c.name}</td>
                    <td className="mono cookie-value">{c.value}</td>
                    <td className="mono">{c.path}</td>
                    <td>{expiresText(c.expires)}</td>
                    <td>
                      <button type="button" className="icon-btn" title="Delete" aria-label={`Delete ${c.name}`} onClick={() => void remove(c)}>
                        <Icon name="trash" />
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    </Modal>
  )
}
