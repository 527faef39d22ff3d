// The store's notices, newest last, centred above the bottom edge.
import { shortText } from '../../model/format'
import { useAppStore } from '../app-context'

/** The notices shown now; each goes when the store drops it. */
export function Toasts() {
  const toasts = useAppStore((s) => s.toasts)
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast ${t.kind}`}>
          {shortText(t.text, 2000)}
        </div>
      ))}
    </div>
  )
}
