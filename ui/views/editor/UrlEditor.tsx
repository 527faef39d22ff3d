// The URL field as views use it: the editor's code loads on first use, and until then the URL
// shows as plain text in a box of the same class. At start-up that code is fetched and run only
// once the window's first frame (with the plain URL) has been drawn.
import { lazy, Suspense } from 'react'
import { afterNextPaint } from '../after-paint'
import type { UrlEditorProps } from './types'

const UrlEditorView = lazy(() => afterNextPaint().then(() => import('./UrlEditorView')))

/** The one-line URL field of the request editor (see `UrlEditorProps`). */
export function UrlEditor(props: UrlEditorProps) {
  return (
    <Suspense fallback={<div className="url-editor">{props.value}</div>}>
      <UrlEditorView {...props} />
    </Suspense>
  )
}
