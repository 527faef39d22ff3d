// Puts a shared document on the clipboard. This version writes the Markdown as plain text.

/** Copies the document: the Markdown as plain text. Rejects when the clipboard refuses. */
export async function copyRich(markdown: string, html: string): Promise<void> {
  void html
  await navigator.clipboard.writeText(markdown)
}
