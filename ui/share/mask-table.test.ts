// The secret rule against the table the native masking is checked with too, so the two copies
// of the rule cannot drift apart.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { isSecretHeader, isSecretParam, maskHeaderValue, maskUrl } from './mask'

const table = JSON.parse(readFileSync(new URL('../../tests/fixtures/mask/cases.json', import.meta.url), 'utf8')) as {
  url: Array<[string, string]>
  header: Array<[string, string, string]>
  secretHeader: Array<[string, boolean]>
  secretParam: Array<[string, boolean]>
}

describe('the shared secret table', () => {
  it.each(table.url)('maskUrl(%j) is %j', (url, want) => expect(maskUrl(url)).toBe(want))
  it.each(table.header)('maskHeaderValue(%j, %j) is %j', (name, value, want) =>
    expect(maskHeaderValue(name, value)).toBe(want))
  it.each(table.secretHeader)('isSecretHeader(%j) is %j', (name, want) => expect(isSecretHeader(name)).toBe(want))
  it.each(table.secretParam)('isSecretParam(%j) is %j', (name, want) => expect(isSecretParam(name)).toBe(want))
})
