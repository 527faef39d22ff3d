import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import type { DiscoveredServer } from '../api/wire'
import { newCollection } from '../model/factories'
import type { Collection, Request, Variable } from '../model/records'
import { splitShellWords } from '../model/shell-words'
import { addFoundServerTo, bracesToVariables, commandLineOf, parsePorts, recordKey, secretKeyPattern } from './finder'

const record = (o: Partial<DiscoveredServer> = {}): DiscoveredServer => ({
  name: 'files',
  source: 'Cursor',
  sourcePath: null,
  transport: 'stdio',
  command: 'npx',
  args: ['-y', 'my pkg'],
  env: [],
  cwd: null,
  url: null,
  headers: [],
  description: null,
  notes: [],
  disabled: false,
  ...o,
})

describe('finder texts', () => {
  it.each([
    ['GITHUB_TOKEN', true],
    ['AUTHOR', true],
    ['api_key', true],
    ['DB_PASSWD', true],
    ['PATH', false],
    ['HOME', false],
  ])('%s secret: %s', (name, secret) => expect(secretKeyPattern.test(name)).toBe(secret))

  it.each([
    ['Bearer {API_KEY}', 'Bearer {{API_KEY}}'],
    ['{{API_KEY}}', '{{API_KEY}}'],
    ['${HOME}', '${{HOME}}'],
    ['{1x}', '{1x}'],
    ['https://h/{tenant}/mcp', 'https://h/{{tenant}}/mcp'],
    ['{a.b-c}', '{{a.b-c}}'],
  ])('%s becomes %s', (text, expected) => expect(bracesToVariables(text)).toBe(expected))

  // Each command line, read back by bash, gives the record's words.
  it.each([
    [['npx', '-y', 'my pkg'], "npx -y 'my pkg'"],
    [['uvx', "it's", 'a"b', '$HOME', ''], `uvx 'it'\\''s' 'a"b' '$HOME'`],
    [['docker', 'run', '-e', 'K=v', 'img:1.2@sha256'], 'docker run -e K=v img:1.2@sha256'],
  ])('%j is written %s and round-trips through bash and the splitter', (words, line) => {
    expect(commandLineOf({ command: words[0], args: words.slice(1) })).toBe(line)
    const expected = words.filter((w) => w !== '')
    const printed = execFileSync('bash', ['-c', `printf '%s\\0' ${line}`]).toString().split('\0').slice(0, -1)
    expect(printed).toEqual(expected)
    expect(splitShellWords(line)).toEqual(expected)
  })

  it('reads extra ports by their leading digits within 1 to 65535', () => {
    expect(parsePorts('4321, 9999 abc 70000')).toEqual([4321, 9999])
    expect(parsePorts(' 80x,,0 65535')).toEqual([80, 65535])
  })
})

describe('addFoundServerTo', () => {
  const entryOf = (cs: Collection[], id: string) => cs.flatMap((c) => c.items).find((i) => i.id === id) as Request

  it('creates "MCP Servers" once and reuses it for the next add', () => {
    const other = newCollection('Other')
    const first = addFoundServerTo([other], record())
    expect(first.collections.map((c) => c.name)).toEqual(['Other', 'MCP Servers'])
    expect(first.collections[1].description).toBe('MCP servers added with Find MCP Servers.')
    const second = addFoundServerTo(first.collections, record())
    expect(second.collectionId).toBe(first.collectionId)
    expect(second.collections).toHaveLength(2)
    expect(second.collections[1].items.map((i) => i.id)).toEqual([first.entry.id, second.entry.id])
    // A chosen collection wins.
    expect(addFoundServerTo(second.collections, record(), other.id).collectionId).toBe(other.id)
  })

  it('copies a stdio record with its command line, its environment marked secret where it looks like one', () => {
    const f = record({
      sourcePath: '/home/u/.cursor/mcp.json',
      description: 'Reads files.',
      notes: ['Needs a token.'],
      env: [['GITHUB_TOKEN', '{TOKEN}'], ['AUTHOR', 'me'], ['PATH', '/bin']],
      cwd: '/srv',
    })
    const { collections, entry } = addFoundServerTo([], f)
    const saved = entryOf(collections, entry.id)
    expect(saved).toMatchObject({ name: 'files', protocol: 'mcp', url: '', auth: { type: 'none' } })
    expect(saved.description).toBe('Reads files.\n\nFound in Cursor (/home/u/.cursor/mcp.json).\n\nNeeds a token.')
    expect(saved.mcp).toMatchObject({ transport: 'stdio', command: "npx -y 'my pkg'", cwd: '/srv' })
    expect(saved.mcp!.env.map((r: Variable) => [r.key, r.value, !!r.secret])).toEqual([
      ['GITHUB_TOKEN', '{{TOKEN}}', true],
      ['AUTHOR', 'me', true],
      ['PATH', '/bin', false],
    ])
  })

  it('copies an HTTP record with its URL placeholders as variables and its credential headers secret', () => {
    const f = record({
      transport: 'http',
      command: null,
      args: [],
      url: 'https://mcp.example/{tenant}/mcp',
      headers: [['Authorization', 'Bearer {API_KEY}'], ['X-Api-Key', 'k'], ['Cookie', 'sid=1'], ['X-Team', 'blue']],
      source: 'MCP Registry',
    })
    const { entry } = addFoundServerTo([], f)
    expect(entry.url).toBe('https://mcp.example/{{tenant}}/mcp')
    expect(entry.mcp).toMatchObject({ transport: 'http', command: '' })
    expect(entry.description).toBe('Found in MCP Registry.')
    expect(entry.headers.map((r: Variable) => [r.key, r.value, !!r.secret])).toEqual([
      ['Authorization', 'Bearer {{API_KEY}}', true],
      ['X-Api-Key', 'k', true],
      ['Cookie', 'sid=1', true],
      ['X-Team', 'blue', false],
    ])
    expect(recordKey(f)).toBe('MCP Registry|files|https://mcp.example/{tenant}/mcp')
  })
})
