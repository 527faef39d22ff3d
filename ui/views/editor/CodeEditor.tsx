// The code editor as views use it: the editor's code loads on first use, and until then an empty
// box of the same class holds its place.
import { lazy, Suspense } from 'react'
import type { CodeEditorProps } from './types'

const CodeEditorView = lazy(() => import('./CodeEditorView'))

/** A multi-line code editor (see `CodeEditorProps`). */
export function CodeEditor(props: CodeEditorProps) {
  const className = props.className ? `code-editor ${props.className}` : 'code-editor'
  return (
    <Suspense fallback={<div className={className} />}>
      <CodeEditorView {...props} />
    </Suspense>
  )
}
