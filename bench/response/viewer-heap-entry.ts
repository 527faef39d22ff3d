// The formatter worker's side of the viewer for one large body, run in a bare JavaScriptCore by
// viewer_heap.py: the body made here (the texts of viewer_bench.py), sent in the page's parts,
// formatted, and every piece handed over, a step at a time, so the process's memory can be read
// between the steps.
import { formatServer, loadPartChars, type FormatReply } from '../../ui/response/format-stream'
import type { BodyKind } from '../../ui/response/body'

const lines: Record<string, (n: number) => string> = {
  html: (n) => `<div class="row"><span>item ${n}</span> <b>lorem ipsum dolor sit amet, consectetur adipiscing</b></div>\n`,
  xml: (n) => `<item id="${n}"><name>item ${n}</name><note>lorem ipsum dolor sit amet</note></item>\n`,
  ndjson: (n) => JSON.stringify({ id: n, name: `item ${n}`, note: 'lorem ipsum dolor sit amet' }) + '\n',
}

let raw = ''
let kind: BodyKind = 'text'
let queue: Array<() => void> = []
let got = 0
let pieces = 0
let keep: string[] = []
let handle: ((m: Parameters<ReturnType<typeof formatServer>>[0]) => void) | null = null

/** Makes the body of `name` (html, xml, ndjson) of about `size` characters. */
export function make(name: string, size: number) {
  const out: string[] = [name === 'html' ? '<!doctype html>\n' : name === 'xml' ? '<?xml version="1.0"?>\n<items>\n' : '']
  let total = out[0].length
  for (let n = 0; total < size; n++) {
    const line = lines[name](n)
    out.push(line)
    total += line.length
  }
  if (name === 'xml') out.push('</items>\n')
  raw = out.join('')
  kind = name === 'ndjson' ? 'json' : (name as BodyKind)
  return raw.length
}

/** Sends the body to a fresh server in the page's parts. `hold`: the received pieces are kept, as the page keeps them. */
export function load(hold: boolean) {
  got = 0
  pieces = 0
  keep = []
  handle = formatServer(
    (p: FormatReply) => {
      if ('piece' in p) {
        got += p.piece.length
        pieces++
        if (hold) keep.push(p.piece.slice(0))
      }
    },
    (fn) => queue.push(fn),
    () => {},
  )
  for (let at = 0; at < raw.length; at += loadPartChars)
    handle({ ...(at === 0 ? { type: 'load' as const, kind } : { type: 'load-part' as const }), raw: raw.slice(at, at + loadPartChars), more: at + loadPartChars < raw.length } as never)
  return raw.length
}

/** Asks for the whole document and hands over every piece. */
export function format() {
  handle!({ type: 'format', id: 1, filter: '', indent: 2 })
  while (queue.length > 0) queue.shift()!()
  return `${got} characters in ${pieces} pieces`
}

/** Lets go of everything. */
export function drop() {
  raw = ''
  keep = []
  handle = null
}
