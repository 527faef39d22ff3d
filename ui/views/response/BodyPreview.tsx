// The preview of a body: HTML in a frame with every permission withheld, images (SVG included)
// only as image sources, and PDFs through the PDF reader. Nothing in a response runs script in
// the page or reaches the bridge: a frame with sandbox="" runs no script and has an opaque
// origin, and an image never runs the scripts of an SVG.
import { lazy, Suspense } from 'react'
import type { PreviewSource } from '../../response/viewer-texts'

const PdfView = lazy(() => import('./PdfView'))

/** The preview of `source`. */
export function BodyPreview({ source }: { source: NonNullable<PreviewSource> }) {
  if (source.type === 'html')
    return <iframe className="preview" title="HTML preview" sandbox="" srcDoc={source.html} referrerPolicy="no-referrer" />
  if (source.type === 'pdf')
    return (
      <Suspense fallback={<div className="pdf-preview" title="PDF preview" />}>
        <PdfView base64={source.base64} />
      </Suspense>
    )
  return (
    <div className="image-preview">
      <img src={source.src} alt="Response" />
    </div>
  )
}
