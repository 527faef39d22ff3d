// The pretty text of the shown body. Small bodies are formatted on the spot; a large one in a
// worker of its own, so the page never stalls on it: the first lines show at once, and each
// filter typed is answered by the worker, newest only.
import { useEffect, useMemo, useRef, useState } from 'react'
import { prettyBodyText, type BodyKind } from './body'
import type { FormatAnswer, FormatRequest } from './format.worker'
import { firstPrettyLines } from './format-session'

/** Bodies up to this many characters are formatted on the page. */
export const formatOnPageLimit = 256 * 1024

/** The text to show and whether it is the finished one. */
export interface PrettyText {
  text: string
  done: boolean
}

function startWorker(): Worker | null {
  try {
    return typeof Worker === 'undefined' ? null : new Worker(new URL('./format.worker.ts', import.meta.url), { type: 'module' })
  } catch {
    return null
  }
}

/** The pretty text of `raw` (see `prettyBodyText`); `active` false computes nothing. */
export function usePrettyText(kind: BodyKind, raw: string, filter: string, indent: number, active: boolean): PrettyText {
  const large = raw.length > formatOnPageLimit && (kind === 'json' || kind === 'xml' || kind === 'html')
  const small = useMemo(
    () => (active && !large ? prettyBodyText(kind, raw, filter, indent) : ''),
    [active, large, kind, raw, filter, indent],
  )
  const [answer, setAnswer] = useState<{ key: string; text: string } | null>(null)
  const worker = useRef<{ worker: Worker | null; next: number } | null>(null)

  // One worker per large body, for as long as the body is shown.
  useEffect(() => {
    if (!large || !active) return
    const w = startWorker()
    worker.current = { worker: w, next: 0 }
    w?.postMessage({ type: 'load', kind, raw } satisfies FormatRequest)
    return () => {
      w?.terminate()
      worker.current = null
      setAnswer(null)
    }
  }, [large, active, kind, raw])

  const key = `${indent}\n${filter}`
  useEffect(() => {
    const slot = worker.current
    if (!large || !active || !slot) return
    const id = ++slot.next
    let live = true
    if (slot.worker) {
      const w = slot.worker
      const onAnswer = (e: MessageEvent<FormatAnswer>) => {
        // Only the newest filter's answer counts; older ones were typed over.
        if (live && e.data.id === id) setAnswer({ key, text: e.data.text })
      }
      w.addEventListener('message', onAnswer)
      w.postMessage({ type: 'format', id, filter, indent } satisfies FormatRequest)
      return () => {
        live = false
        w.removeEventListener('message', onAnswer)
      }
    }
    // No worker to be had: format after this frame, on the page.
    const timer = setTimeout(() => live && setAnswer({ key, text: prettyBodyText(kind, raw, filter, indent) }), 0)
    return () => {
      live = false
      clearTimeout(timer)
    }
  }, [large, active, kind, raw, filter, indent, key])

  if (!active) return { text: '', done: false }
  if (!large) return { text: small, done: true }
  if (answer?.key === key) return { text: answer.text, done: true }
  // Until the answer: the last one (a filter being typed), else the first lines.
  if (answer) return { text: answer.text, done: false }
  return { text: kind === 'json' && filter.trim() === '' ? firstPrettyLines(raw, indent) : '', done: false }
}
