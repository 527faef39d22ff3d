// Puts a document on the clipboard twice over: HTML for rich-text targets (chats, issue
// editors, mail) and Markdown for plain-text ones (terminals, code editors).

/** What `copyRich` reaches of the page; tests hand in their own. */
export interface ClipboardPage {
  clipboard?: Partial<Pick<Clipboard, 'write' | 'writeText'>>
  ClipboardItem?: typeof ClipboardItem
  document?: Pick<Document, 'addEventListener' | 'removeEventListener' | 'execCommand'>
}

const realPage = (): ClipboardPage => ({
  clipboard: typeof navigator === 'undefined' ? undefined : navigator.clipboard,
  ClipboardItem: typeof ClipboardItem === 'undefined' ? undefined : ClipboardItem,
  document: typeof document === 'undefined' ? undefined : document,
})

/** Copies through the page's own copy command, filling the clipboard from its copy event, so
 * both types land in one clipboard write. False when the page refused the command. */
function copyThroughCommand(doc: NonNullable<ClipboardPage['document']>, markdown: string, html: string): boolean {
  let filled = false
  const onCopy = (e: Event) => {
    const data = (e as ClipboardEvent).clipboardData
    if (!data) return
    data.setData('text/plain', markdown)
    data.setData('text/html', html)
    e.preventDefault()
    // A focused editor's own copy handler would put its selection there instead.
    e.stopPropagation()
    filled = true
  }
  doc.addEventListener('copy', onCopy, true)
  try {
    return doc.execCommand('copy') && filled
  } catch {
    return false
  } finally {
    doc.removeEventListener('copy', onCopy, true)
  }
}

/** The promise, its failure marked as seen: the clipboard may stop at another item's failure,
 * and the failure is reported through the texts' own promise. */
const quiet = <T,>(promise: Promise<T>) => {
  promise.catch(() => {})
  return promise
}

/** The two texts of a shared document. */
export interface RichText {
  markdown: string
  html: string
}

/**
 * Puts `html` on the clipboard as "text/html" and `markdown` as "text/plain", in one item.
 * Rich items go through the asynchronous clipboard where the page has it, else (or when it
 * refuses them) through the copy command; when neither takes them, the Markdown alone is
 * written as plain text. Call it from the click or key that asked for the copy, before
 * anything is awaited: pages allow clipboard writes only then. Rejects with the page's reason
 * when nothing could be written.
 */
export function copyRich(markdown: string, html: string, page: ClipboardPage = realPage()): Promise<void> {
  const { clipboard, ClipboardItem: Item, document: doc } = page
  let started: Promise<void> | null = null
  if (clipboard?.write && Item) {
    try {
      // Started before this function returns, while the user's gesture still counts.
      started = clipboard.write([
        new Item({
          'text/html': new Blob([html], { type: 'text/html' }),
          'text/plain': new Blob([markdown], { type: 'text/plain' }),
        }),
      ])
    } catch (e) {
      started = Promise.reject(e)
    }
  }
  const fallback = (reason: unknown): Promise<void> => {
    if (doc && copyThroughCommand(doc, markdown, html)) return Promise.resolve()
    if (clipboard?.writeText) return clipboard.writeText(markdown)
    return Promise.reject(reason instanceof Error ? reason : new Error(String(reason)))
  }
  return started ? started.catch(fallback) : fallback(new Error('The clipboard is not available'))
}

/** One clipboard item of `types`, blobs still being made, written at once so that the write
 * starts inside the gesture. Where the page has no rich clipboard items, or refuses them,
 * `otherwise` runs once `made` is done; if that fails too, the item's failure is reported. A
 * failure to make the texts is the failure to report, not the clipboard's. */
function writeLater(
  made: Promise<unknown>,
  types: Record<string, Promise<Blob>>,
  otherwise: () => Promise<void>,
  page: ClipboardPage,
): Promise<void> {
  const { clipboard, ClipboardItem: Item } = page
  if (!clipboard?.write || !Item) return otherwise()
  let started: Promise<void>
  try {
    started = clipboard.write([new Item(types)])
  } catch (e) {
    started = Promise.reject(e)
  }
  return started.catch(async (e) => {
    await made
    return otherwise().catch(() => Promise.reject(e))
  })
}

/**
 * `copyRich` for texts still being made: the clipboard write starts at once, inside the click
 * or key that asked for it, with the texts given to it as they come. Where the page has no
 * rich clipboard items, or refuses them, the texts are awaited and copied as `copyRich` does,
 * which the page may refuse by then.
 */
export function copyRichLater(texts: Promise<RichText>, page: ClipboardPage = realPage()): Promise<void> {
  const { clipboard } = page
  // Without the rich clipboard's write: the copy command, then plain text.
  const plainPage: ClipboardPage = { document: page.document, clipboard: clipboard && { writeText: clipboard.writeText?.bind(clipboard) } }
  const types = {
    'text/html': quiet(texts.then(({ html }) => new Blob([html], { type: 'text/html' }))),
    'text/plain': quiet(texts.then(({ markdown }) => new Blob([markdown], { type: 'text/plain' }))),
  }
  return writeLater(texts, types, () => texts.then(({ markdown, html }) => copyRich(markdown, html, plainPage)), page)
}

/** A plain text put on the clipboard once it is made, the write started at once (see
 * `copyRichLater`). */
export function copyTextLater(text: Promise<string>, page: ClipboardPage = realPage()): Promise<void> {
  const { clipboard } = page
  const plain = () =>
    text.then((t) => (clipboard?.writeText ? clipboard.writeText(t) : Promise.reject(new Error('The clipboard is not available'))))
  return writeLater(text, { 'text/plain': quiet(text.then((t) => new Blob([t], { type: 'text/plain' }))) }, plain, page)
}
