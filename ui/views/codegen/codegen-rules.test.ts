import { describe, expect, it } from 'vitest'
import { codegenTargets } from '../../interchange/codegen'
import { defaultSettings } from '../../model/settings'
import { codeFileName, codegenOptionsOf, groupTargets } from './codegen-rules'

describe('the generate-code dialog', () => {
  it.each([
    ['node', [['Node.js', ['fetch', 'axios', 'http / https']]]],
    ['  PY ', [['Python', ['Requests', 'HTTPX', 'http.client']]]],
    ['nothing like it', []],
  ])('the search %j keeps %j', (search, want) =>
    expect(groupTargets(codegenTargets, search).map((g) => [g.language, g.targets.map((t) => t.variant)])).toEqual(want))

  it('lists every target under its language in table order', () => {
    const groups = groupTargets(codegenTargets, '')
    expect(groups.flatMap((g) => g.targets.map((t) => t.id))).toEqual(codegenTargets.map((t) => t.id))
    expect(groups[0].language).toBe('Shell')
  })

  it.each([
    ['Get users / v2', 'py', 'Get_users_v2.py'],
    ['', 'sh', 'request.sh'],
    ['Anything', 'java', 'Main.java'],
  ])('%j with .%s is saved as %j', (name, ext, want) => expect(codeFileName(name, ext)).toBe(want))

  it('takes the options from the settings', () => {
    const s = { ...defaultSettings(), codegenIndent: 'tab', verifyTls: false, timeoutMs: 1500 }
    expect(codegenOptionsOf(s)).toEqual({ indent: '\t', longFlags: true, continuation: '\\', includeOptions: false, followRedirects: true, timeoutMs: 1500, insecure: true })
    expect(codegenOptionsOf({ ...s, codegenIndent: '0' }).indent).toBe('  ')
  })
})
