import { describe, expect, it } from 'vitest'
import { copyRich, type ClipboardPage } from './copy-rich'

type Written = Record<string, string>

/** A page whose copy command, rich clipboard and plain clipboard each work or refuse. */
function page(works: { command?: boolean; rich?: boolean; text?: boolean }) {
  const written: Written[] = []
  const listeners = new Set<EventListener>()
  class Item {
    constructor(readonly items: Record<string, Blob>) {}
  }
  const fake: ClipboardPage = {
    document: {
      addEventListener: (_type: string, l: EventListener) => void listeners.add(l),
      removeEventListener: (_type: string, l: EventListener) => void listeners.delete(l),
      execCommand: () => {
        if (!works.command) return false
        const data: Written = {}
        const event = { clipboardData: { setData: (t: string, v: string) => (data[t] = v) }, preventDefault: () => {}, stopPropagation: () => {} }
        for (const l of listeners) l(event as unknown as Event)
        written.push(data)
        return true
      },
    } as unknown as ClipboardPage['document'],
    ClipboardItem: Item as unknown as typeof ClipboardItem,
    clipboard: {
      write: async (items: ClipboardItems) => {
        if (!works.rich) throw new Error('Rich items refused')
        const item = items[0] as unknown as Item
        const data: Written = {}
        for (const [type, blob] of Object.entries(item.items)) data[type] = await blob.text()
        written.push(data)
      },
      writeText: async (text: string) => {
        if (!works.text) throw new Error('Write permission denied')
        written.push({ 'text/plain': text })
      },
    },
  }
  return { fake, written, listeners }
}

const both = { 'text/plain': '**GET** `x`', 'text/html': '<b>GET</b>' }

describe('copyRich', () => {
  it.each([
    ['the rich clipboard', { command: true, rich: true, text: true }, [both]],
    ['the copy command when rich items are refused', { command: true, text: true }, [both]],
    ['the Markdown alone when both are refused', { text: true }, [{ 'text/plain': both['text/plain'] }]],
  ])('writes through %s', async (_name, works, want) => {
    const { fake, written, listeners } = page(works)
    await copyRich(both['text/plain'], both['text/html'], fake)
    expect(written).toEqual(want)
    expect(listeners.size).toBe(0)
  })

  it('uses the copy command on a page without rich items', async () => {
    const { fake, written } = page({ command: true, rich: true })
    await copyRich(both['text/plain'], both['text/html'], { document: fake.document, clipboard: fake.clipboard })
    expect(written).toEqual([both])
  })

  it('falls back to plain text on a page without rich items', async () => {
    const { fake, written } = page({ text: true })
    await copyRich('md', '<p>md</p>', { clipboard: fake.clipboard })
    expect(written).toEqual([{ 'text/plain': 'md' }])
  })

  it('rejects with the reason when nothing takes the text', async () => {
    await expect(copyRich('md', 'html', page({}).fake)).rejects.toThrow('Write permission denied')
    await expect(copyRich('md', 'html', {})).rejects.toThrow('The clipboard is not available')
  })
})
