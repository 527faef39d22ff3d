// The PDF reader's worker, built from our own assets like every other worker of the page.
import 'pdfjs-dist/legacy/build/pdf.worker.mjs'
