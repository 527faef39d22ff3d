import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { beautifyHtml, beautifyXml, tokenizeMarkup } from './beautify'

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
