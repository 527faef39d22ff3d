import { describe, expect, it } from 'vitest'
import { copyRich, copyRichLater, copyTextLater, type ClipboardPage } from './copy-rich'

type Written = Record<string, string>

/** A page whose copy command, rich clipboard and plain clipboard each work or refuse. */
function page(works: { command?: boolean; rich?: boolean; text?: boolean }) {
  const written: Written[] = []
  let writes = 0
  const listeners = new Set<EventListener>()
  class Item {
    constructor(readonly items: Record<string, Blob | Promise<Blob>>) {}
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
        writes++
        if (!works.rich) throw new Error('Rich items refused')
        const item = items[0] as unknown as Item
        const data: Written = {}
        for (const [type, blob] of Object.entries(item.items)) data[type] = await (await blob).text()
        written.push(data)
      },
      writeText: async (text: string) => {
        if (!works.text) throw new Error('Write permission denied')
        written.push({ 'text/plain': text })
      },
    },
  }
  return { fake, written, listeners, writes: () => writes }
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

describe('copies of texts still being made', () => {
  const later = <T,>() => {
    let resolve!: (value: T) => void
    let reject!: (e: Error) => void
    const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)))
    return { promise, resolve, reject }
  }

  it('start the clipboard write at once and write the texts once they come', async () => {
    const rich = page({ rich: true, command: true, text: true })
    const texts = later<{ markdown: string; html: string }>()
    const copied = copyRichLater(texts.promise, rich.fake)
    expect(rich.writes()).toBe(1)
    texts.resolve({ markdown: both['text/plain'], html: both['text/html'] })
    await copied
    expect(rich.written).toEqual([both])

    const plain = page({ rich: true, text: true })
    const text = later<string>()
    const copiedText = copyTextLater(text.promise, plain.fake)
    expect(plain.writes()).toBe(1)
    text.resolve('curl http://127.0.0.1/')
    await copiedText
    expect(plain.written).toEqual([{ 'text/plain': 'curl http://127.0.0.1/' }])
  })

  it('fall back as copyRich does where rich items are refused or missing', async () => {
    const refused = page({ command: true, text: true })
    await copyRichLater(Promise.resolve({ markdown: 'md', html: '<p>md</p>' }), refused.fake)
    expect(refused.written).toEqual([{ 'text/plain': 'md', 'text/html': '<p>md</p>' }])
    const bare = page({ text: true })
    await copyTextLater(Promise.resolve('t'), { clipboard: { writeText: bare.fake.clipboard!.writeText } })
    expect(bare.written).toEqual([{ 'text/plain': 't' }])
  })

  it('reject with the failure to make the texts', async () => {
    const texts = later<{ markdown: string; html: string }>()
    const copied = copyRichLater(texts.promise, page({ rich: true, command: true, text: true }).fake)
    texts.reject(new Error('the cookie jar could not be read'))
    await expect(copied).rejects.toThrow('the cookie jar could not be read')
    await expect(copyTextLater(Promise.reject(new Error('no request')), page({ rich: true, text: true }).fake)).rejects.toThrow('no request')
  })
})
