import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { beautifyHtml, beautifyMarkup, beautifyXml, printMarkup, printMarkupPieces, tokenizeMarkup } from './beautify'

describe('tokenizeMarkup', () => {
  it.each([
    ['<a title="x > y">t</a>', false, ['open:<a title="x > y">', 'text:t', 'close:</a>']],
    ["<a b='>'/>", false, ["self:<a b='>'/>"]],
    ['<?xml version="1.0"?><!DOCTYPE r><r><![CDATA[<x>]]><!-- c --></r>', false,
      ['other:<?xml version="1.0"?>', 'other:<!DOCTYPE r>', 'open:<r>', 'other:<![CDATA[<x>]]>', 'other:<!-- c -->', 'close:</r>']],
    ['<r><!-- unterminated', false, ['open:<r>', 'other:<!-- unterminated']],
    ['</ a ><a></ a >', false, ['close:</ a >', 'open:<a>', 'close:</ a >']],
    ['<BR><img src=x>', true, ['self:<BR>', 'self:<img src=x>']],
    ['<br>', false, ['open:<br>']],
    ['<script>if (a < b && c > d) x()</script >', true, ['open:<script>', 'other:if (a < b && c > d) x()', 'close:</script >']],
    ['<STYLE>p{}</ style>', true, ['open:<STYLE>', 'other:p{}', 'close:</ style>']],
    ['<pre>never closed <b>', true, ['open:<pre>', 'other:never closed <b>']],
    ['<script src="a.js"></script>', true, ['open:<script src="a.js">', 'close:</script>']],
  ])('%j (html %s)', (text, html, want) => {
    expect(tokenizeMarkup(text, html).map((t) => `${t.type}:${t.text}`)).toEqual(want)
  })
})

describe('beautifyXml and beautifyHtml', () => {
  it('puts empty and one-text elements on one line and indents the rest', () => {
    expect(beautifyXml('<root><a></a><b>t</b></root>')).toBe('<root>\n  <a></a>\n  <b>t</b>\n</root>')
    expect(beautifyXml('<r>\n<b>  t  </b><c x="1"   y="2"  /></r>', 4)).toBe('<r>\n    <b>t</b>\n    <c x="1" y="2"/>\n</r>')
    expect(beautifyXml('<r><d><![CDATA[a < b]]></d></r>')).toBe('<r>\n  <d><![CDATA[a < b]]></d>\n</r>')
    expect(beautifyXml('<r><p>one\ntwo</p></r>')).toBe('<r>\n  <p>\n    one\n    two\n  </p>\n</r>')
  })

  it('keeps a multi-line comment as written and trims a one-line one', () => {
    const comment = '<!--\n    first\n  second\n-->'
    expect(beautifyXml(`<r><a>${comment}</a>   <!--  short  --></r>`)).toBe(`<r>\n  <a>\n${comment}\n  </a>\n  <!--  short  -->\n</r>`)
  })

  it('treats <br> as self-closing only in HTML', () => {
    expect(beautifyHtml('<p><br><span>x</span></p>')).toBe('<p>\n  <br>\n  <span>x</span>\n</p>')
    expect(beautifyXml('<p><br><span>x</span></p>')).toBe('<p>\n  <br>\n    <span>x</span>\n  </p>')
  })

  it('keeps a script block whole, markup-like text included', () => {
    const body = '  if (a < b) {\n    document.write("<div>")\n  }'
    expect(beautifyHtml(`<body><script>\n${body}\n</script><script>run()</script></body>`)).toBe(
      `<body>\n  <script>\n${body}\n  </script>\n  <script>\n    run()\n  </script>\n</body>`,
    )
  })

  it('never indents below zero after a stray closing tag', () => {
    expect(beautifyXml('</x></y><a><b/></a>')).toBe('</x>\n</y>\n<a>\n<b/>\n</a>')
  })
})

// Real documents keep their meaning: the canonical form (xmllint --c14n, which also writes
// attributes in one order and empty elements one way) of the beautified text equals that of
// the original once white space between and around text is set aside.
describe('beautifyXml on real documents', () => {
  const xmllint = '/usr/bin/xmllint'
  const missing = !existsSync(xmllint)
  if (missing && process.env.CI) throw new Error('xmllint is not installed (run scripts/setup: libxml2-utils)')
  const fixtures = new URL('../../tests/fixtures/markup/', import.meta.url).pathname
  const dir = mkdtempSync(join(tmpdir(), 'zembra-beautify-'))
  afterAll(() => rmSync(dir, { recursive: true, force: true }))

  const canonical = (text: string, name: string) => {
    const path = join(dir, name)
    writeFileSync(path, text)
    const c14n = execFileSync(xmllint, ['--nonet', '--c14n', path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
    return c14n.replace(/\s+/g, ' ').replace(/ ?(<[^>]*>) ?/g, '$1')
  }

  const files = readdirSync(fixtures).filter((f) => !f.endsWith('.md'))
  it.skipIf(missing).each(files)('%s', (file) => {
    const original = readFileSync(join(fixtures, file), 'utf8')
    const pretty = beautifyXml(original)
    expect(pretty).not.toBe(original)
    expect(canonical(pretty, 'pretty-' + file)).toBe(canonical(original, file))
    expect(beautifyXml(pretty)).toBe(pretty)
  })
})

// The layout made character by character, with a longest length, against the token printer.
describe('printMarkup', () => {
  const fixtures = new URL('../../tests/fixtures/markup/', import.meta.url).pathname
  const real = readdirSync(fixtures).filter((f) => !f.endsWith('.md')).map((f) => readFileSync(join(fixtures, f), 'utf8'))
  const odd = [
    '<a title="x > y">t</a>',
    "<a b='>'/>",
    '<?xml version="1.0"?><!DOCTYPE r><r><![CDATA[<x>]]><!-- c --></r>',
    '<r><!-- unterminated',
    '</ a ><a></ a >',
    '<BR><img src=x><br/><Br >',
    '<script>if (a < b && c > d) x()</script ><STYLE>p{}</ style><pre>never closed <b>',
    '<textarea>\n  kept\n</TEXTAREA><script src="a.js"></script>',
    '<r>\n<b>  t  </b><c x="1"   y="2"  /><d\tx="1"\n/><e x="1" ></e></r>',
    '<p>one\ntwo</p><q>\r\n</q><s>a\r\nb</s>',
    '<r>\u00a0<a>\u00a0x\u2028</a><\u00a0b>t</\u00a0b><c\u3000x="1"/></r>',
    '<r><a>t</b></a>x<', 'plain text, no tags', '', '   ', '<', '<a', '<a "unclosed>',
    '<r><x/>\n\n<!--\n  many\n  lines\n-->  <![CDATA[\none\n]]></r>',
    '</x></y><a><b/></a>',
    // Blanks before the first tag, which the layout leaves out: ASCII, and beyond it.
    '  \n\t<r><a>x</a><b> y </b></r>  \n', '\u00a0\u2028 <r>\n  t\n</r>', '\ufeff<r><a x="1"  y="2">t</a></r>', '\u3000 text <b>x</b>',
  ]
  // Pieces a random document is made of: tags of several kinds, texts, comments, broken bits.
  const parts = ['<a>', '</a>', '<b x="1 > 2">', '</b>', '<br>', '<c/>', 'text', ' \n ', 'two\nlines', '<!-- c -->',
    '<![CDATA[d]]>', '<?p i?>', '<script>', '</script>', '<pre>', '</PRE>', '\u00a0', '<', '>', '"', '<!x>']
  let seed = 7
  const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n)
  const generated = Array.from({ length: 300 }, () => Array.from({ length: 1 + random(24) }, () => parts[random(parts.length)]).join(''))

  it('is the text of beautifyMarkup for real documents, odd markup and random pieces, as HTML and as XML', () => {
    for (const text of [...real, ...odd, ...generated])
      for (const html of [false, true])
        for (const indent of [0, 2, 4]) expect(printMarkup(text, indent, html), `${JSON.stringify(text)} html ${html} indent ${indent}`).toBe(beautifyMarkup(text, indent, html))
  })

  it('makes the same text in pieces of whole lines', () => {
    for (const text of [...real, ...odd, ...generated])
      for (const pieceMax of [1, 40, 4096]) {
        const pieces = printMarkupPieces(text, 2, true, Infinity, pieceMax)!
        const whole = beautifyMarkup(text, 2, true)
        const what = `${JSON.stringify(text.slice(0, 80))} in pieces of ${pieceMax}`
        expect(pieces.join(''), what).toBe(whole)
        pieces.slice(0, -1).forEach((p) => expect(p.endsWith('\n'), what).toBe(true))
      }
    // A line a piece when each is asked as short as can be.
    expect(printMarkupPieces('<r><a>1</a><b/><c>x</c></r>', 2, false, Infinity, 1)).toEqual(['<r>\n', '  <a>1</a>\n', '  <b/>\n', '  <c>x</c>\n', '</r>'])
    expect(printMarkupPieces('', 2, true)).toEqual([''])
    expect(printMarkupPieces('<div>x'.repeat(20000), 2, true, 4 * 6 * 20000)).toBeNull()
  })

  it('gives up past its longest length, and not at it', () => {
    for (const text of [...real, ...odd.slice(0, 10)]) {
      const whole = beautifyMarkup(text, 2, true)
      expect(printMarkup(text, 2, true, whole.length)).toBe(whole)
      if (whole.length > 0) expect(printMarkup(text, 2, true, whole.length - 1)).toBeNull()
    }
  })

  it('stops early on markup that never closes what it opens', () => {
    const text = '<div>x'.repeat(20000)
    // Laid out whole it would be 20,000 lines moving 2 spaces further in each: 400 million characters.
    expect(printMarkup(text, 2, true, 4 * text.length)).toBeNull()
    expect(printMarkup('<div>x'.repeat(50), 2, true, 4 * text.length)).toBe(beautifyHtml('<div>x'.repeat(50)))
  })
})
