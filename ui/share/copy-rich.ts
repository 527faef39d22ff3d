// Puts a document on the clipboard twice over: HTML for rich-text targets (chats, issue
// editors, mail) and Markdown for plain-text ones (terminals, code editors).

/** What `copyRich` reaches of the page; tests hand in their own. */
export interface ClipboardPage {
  clipboard?: Pick<Clipboard, 'write' | 'writeText'>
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

/**
 * Puts `html` on the clipboard as "text/html" and `markdown` as "text/plain", in one item.
 * Rich items go through the asynchronous clipboard where the page has it, else (or when it
 * refuses them) through the copy command; when neither takes them, the Markdown alone is
 * written as plain text. Call it from the click or key that asked for the copy: pages allow
 * clipboard writes only then. Rejects with the page's reason when nothing could be written.
 */
export async function copyRich(markdown: string, html: string, page: ClipboardPage = realPage()): Promise<void> {
  const { clipboard, ClipboardItem: Item, document: doc } = page
  let reason: unknown = new Error('The clipboard is not available')
  if (clipboard?.write && Item) {
    try {
      // Called before anything is awaited, while the user's gesture still counts.
      await clipboard.write([
        new Item({
          'text/html': new Blob([html], { type: 'text/html' }),
          'text/plain': new Blob([markdown], { type: 'text/plain' }),
        }),
      ])
      return
    } catch (e) {
      reason = e
    }
  }
  if (doc && copyThroughCommand(doc, markdown, html)) return
  if (clipboard?.writeText) return clipboard.writeText(markdown)
  throw reason instanceof Error ? reason : new Error(String(reason))
}
