// The shared document written as Markdown (for plain-text targets) and as HTML (for rich-text
// targets).
import type { ShareBlock } from './share-document'

/** A fence longer than any run of backticks in the text, and at least three. */
export function fenceFor(text: string): string {
  let longest = 0
  for (const run of text.match(/`+/g) ?? []) longest = Math.max(longest, run.length)
  return '`'.repeat(Math.max(3, longest + 1))
}

function markdownBlock(block: ShareBlock): string {
  switch (block.type) {
    case 'title': {
      const line = `**${block.method}** \`${block.url}\``
      return block.name ? `**${block.name}**\n\n${line}` : line
    }
    case 'line':
      return [block.strong ? `**${block.strong}**` : '', block.text].filter((part) => part !== '').join(' ')
    case 'heading':
      return `### ${block.text}`
    case 'list':
      return block.items.map((item) => `- ${item}`).join('\n')
    case 'code': {
      const fence = fenceFor(block.text)
      const lines = [`**${block.label}**`, fence + (block.lang === 'text' ? '' : block.lang), block.text, fence]
      if (block.note) lines.push(`_${block.note}_`)
      return lines.join('\n')
    }
  }
}

/** The document as Markdown: blocks separated by blank lines, ending with a line break. */
export const shareAsMarkdown = (blocks: readonly ShareBlock[]) => blocks.map(markdownBlock).join('\n\n') + '\n'

/** Text made safe for HTML content and attribute values. */
export const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')

function htmlBlock(block: ShareBlock): string {
  switch (block.type) {
    case 'title': {
      const name = block.name ? `<div><b>${escapeHtml(block.name)}</b></div>` : ''
      return `${name}<div><b>${escapeHtml(block.method)}</b> <code>${escapeHtml(block.url)}</code></div>`
    }
    case 'line': {
      const parts = [block.strong ? `<b>${escapeHtml(block.strong)}</b>` : '', escapeHtml(block.text)]
      return `<div>${parts.filter((part) => part !== '').join(' ')}</div>`
    }
    case 'heading':
      return `<h3>${escapeHtml(block.text)}</h3>`
    case 'list':
      return `<ul>${block.items.map((item) => `<li>${escapeHtml(item)}</li>`).join('')}</ul>`
    case 'code': {
      const note = block.note ? `<div><i>${escapeHtml(block.note)}</i></div>` : ''
      return `<div><b>${escapeHtml(block.label)}</b><pre><code>${escapeHtml(block.text)}</code></pre>${note}</div>`
    }
  }
}

/** The document as HTML: one element a block, every text escaped. */
export const shareAsHtml = (blocks: readonly ShareBlock[]) => blocks.map(htmlBlock).join('\n')
