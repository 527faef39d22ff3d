import { describe, expect, it } from 'vitest'
import { base64ToUtf8, utf8ToBase64 } from './encoding'
import { formatAgo, formatCount, formatDuration, formatSize, kDisplayCut, methodClass, methodLabel, reindentJson, shortText, statusClass } from './format'
import { modKeyLabel } from './platform'

describe('formatting', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [10239, '10.00 KB'],
    [10240, '10.0 KB'],
    [1048576, '1.00 MB'],
    [5 * 1048576 + 524288, '5.50 MB'],
  ])('formatSize(%d) is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it.each([0, 7, 999, 1000, 4200, 79676, 100000, 1234567, 76367, 1e9 + 5, -1234, 12.7])('formatCount(%d) is what toLocaleString writes in English', (n) =>
    expect(formatCount(n)).toBe(Math.trunc(n).toLocaleString('en-US')),
  )

  it.each([
    [250, '250 ms'],
    [999.4, '999 ms'],
    [1500, '1.50 s'],
    [61000, '1m 1s'],
    [119600, '2m 0s'],
    [3723000, '62m 3s'],
  ])('formatDuration(%d) is %s', (ms, text) => expect(formatDuration(ms)).toBe(text))

  it.each([
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [86399, '23h ago'],
  ])('formatAgo of %d s ago is %s', (seconds, text) => expect(formatAgo(1_700_000_000_000 - seconds * 1000, 1_700_000_000_000)).toBe(text))

  it('formatAgo gives the local date from a day on', () => {
    const at = 1_700_000_000_000
    expect(formatAgo(at, at + 86400_000)).toBe(new Date(at).toLocaleDateString())
  })

  it.each([
    [0, 's-none'],
    [101, 's-info'],
    [204, 's-ok'],
    [302, 's-redirect'],
    [404, 's-client'],
    [503, 's-server'],
  ])('statusClass(%d) is %s', (status, cls) => expect(statusClass(status)).toBe(cls))

  it.each([
    ['get', 'm-get', 'GET'],
    ['Delete', 'm-delete', 'DEL'],
    ['options', 'm-options', 'OPT'],
    ['PROPFIND', 'm-other', 'PROPFIND'],
  ])('%s has class %s and label %s', (method, cls, label) => {
    expect(methodClass(method)).toBe(cls)
    expect(methodLabel(method)).toBe(label)
  })

  it('reindentJson rewrites JSON and gives null for anything else', () => {
    expect(reindentJson('{"a":[1,2]}', 2)).toBe('{\n  "a": [\n    1,\n    2\n  ]\n}')
    expect(reindentJson('{"a":1}', '\t')).toBe('{\n\t"a": 1\n}')
    expect(reindentJson('{"a":{{x}}}')).toBeNull()
  })

  it('shortText keeps short texts and cuts long ones with an ellipsis, never inside a surrogate pair', () => {
    expect(shortText('abc', 3)).toBe('abc')
    expect(shortText('abcd', 3)).toBe('abc…')
    expect(shortText('ab😀', 3)).toBe('ab…')
    expect(shortText('x'.repeat(1 << 20))).toHaveLength(kDisplayCut + 1)
  })

  it('modKeyLabel is the Command sign on macOS only', () => {
    expect([modKeyLabel(true), modKeyLabel(false)]).toEqual(['⌘', 'Ctrl+'])
  })
})

describe('base64 of UTF-8', () => {
  it('round-trips text outside ASCII, and texts longer than one conversion chunk', () => {
    expect(utf8ToBase64('é€😀')).toBe('w6nigqzwn5iA')
    const long = 'Zembra ✓ '.repeat(20000)
    expect(base64ToUtf8(utf8ToBase64(long))).toBe(long)
    expect(utf8ToBase64(long)).toBe(Buffer.from(long, 'utf8').toString('base64'))
  })
})
