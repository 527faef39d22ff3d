// A PDF body drawn page by page into canvases by the PDF reader, loaded on first use. WebKitGTK
// (2.50) shows a PDF in a frame with its own viewer, which is a script page: in a frame with
// sandbox="" it draws only the viewer's empty toolbar, never a page. So the bytes are read here:
// the reader runs no script of the document (no eval, no document scripting) and parses in a
// worker of its own, served from our assets with a policy that lets it reach nothing.
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/legacy/build/pdf.mjs'
import { useEffect, useRef, useState } from 'react'

/** At most this many pages are drawn. */
const maxPages = 50

let port: Worker | null = null

function bytesOf(base64: string): Uint8Array {
  const binary = atob(base64)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/** The pages of the PDF in `base64`, one canvas each; a failure is shown as its text. */
export default function PdfView({ base64 }: { base64: string }) {
  const box = useRef<HTMLDivElement>(null)
  const [error, setError] = useState<string | null>(null)
  useEffect(() => {
    let live = true
    port ??= new Worker(new URL('./pdf.worker.ts', import.meta.url), { type: 'module' })
    GlobalWorkerOptions.workerPort = port
    const task = getDocument({ data: bytesOf(base64), isEvalSupported: false, enableXfa: false, useSystemFonts: false })
    void (async () => {
      try {
        const doc = await task.promise
        for (let n = 1; n <= Math.min(doc.numPages, maxPages) && live; n++) {
          const page = await doc.getPage(n)
          const viewport = page.getViewport({ scale: 1.25 })
          const canvas = document.createElement('canvas')
          canvas.width = Math.ceil(viewport.width)
          canvas.height = Math.ceil(viewport.height)
          canvas.className = 'pdf-page'
          canvas.setAttribute('aria-label', `Page ${n}`)
          if (!live || !box.current) break
          box.current.append(canvas)
          await page.render({ canvasContext: canvas.getContext('2d')!, viewport }).promise
        }
      } catch (e) {
        if (live) setError(e instanceof Error ? e.message : String(e))
      }
    })()
    const shown = box.current
    return () => {
      live = false
      void task.destroy()
      shown?.replaceChildren()
    }
  }, [base64])
  return (
    <div className="pdf-preview" title="PDF preview">
      {error !== null ? <div className="muted">Could not show the PDF: {error}</div> : null}
      <div ref={box} className="pdf-pages" />
    </div>
  )
}
