import { describe, expect, it } from 'vitest'
import { utf8ToBase64 } from './encoding'
import { SecretCounter, maskSecretValues, maskedLength, minFreeTextSecret, secretSpans, secretsLongestFirst } from './secret-values'

const M = '#'

// A secret with each character encoders treat specially: "/", a blank, a non-ASCII letter, a
// quote, a backslash and a "+".
const secret = 'Qz7/Kp9 ä"x\\y+'
const json = (text: string) => JSON.stringify(text).slice(1, -1)
const everyCharEscaped = (text: string) => [...text].map((c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`).join('')
const percentLower = (text: string) => encodeURIComponent(text).replace(/%[0-9A-F]{2}/g, (e) => e.toLowerCase())
const form = (text: string) => new URLSearchParams({ p: text }).toString().slice(2)

describe('maskSecretValues', () => {
  it.each([
    ['as written', secret],
    ['JSON-escaped', json(secret)],
    ['JSON-escaped with "\\/"', json(secret).replace(/\//g, '\\/')],
    ['JSON-escaped as ASCII', json(secret).replace('ä', '\\u00e4')],
    ['JSON-escaped as ASCII, upper-case hex', json(secret).replace('ä', '\\u00E4')],
    ['every character a \\u escape', everyCharEscaped(secret)],
    ['a JSON body echoed inside a JSON string', json(json(secret))],
    ['a JSON body with "\\/" and \\u escapes echoed inside a JSON string', json(json(secret).replace(/\//g, '\\/').replace('ä', '\\u00e4'))],
    ['percent-encoded', encodeURIComponent(secret)],
    ['percent-encoded, lower-case hex', percentLower(secret)],
    ['form-encoded, "+" for a blank', form(secret)],
    ['percent-encoded twice', encodeURIComponent(encodeURIComponent(secret))],
    ['percent-encoded twice, inside a JSON string with "\\/"', json(encodeURIComponent(encodeURIComponent(secret))).replace(/\//g, '\\/')],
    ['form-encoded inside a JSON string', json(form(secret))],
    ['written raw in a query and shown decoded, "+" as a blank', secret.replace('+', ' ')],
    ['base64', utf8ToBase64(secret)],
    ['inside a Basic credential', `Basic ${utf8ToBase64(`ann:${secret}`)}`],
  ])('masks the secret %s, and nothing around it', (_, spelling) => {
    const text = `{"url":"http://127.0.0.1/a?p=1","v":"<${spelling}>","n":12}`
    const masked = maskSecretValues(text, [secret], M)
    expect(masked).toBe(text.replace(spelling.startsWith('Basic ') ? spelling.slice(6) : spelling, M))
  })

  it('masks the shell-quoted spelling of a secret with a single quote', () => {
    expect(maskSecretValues(`curl -H 'X-Key: it'\\''s-secret'`, ["it's-secret"], M)).toBe(`curl -H 'X-Key: ${M}'`)
  })

  it('masks overlapping secrets and spellings as one stretch, and every occurrence', () => {
    const secrets = secretsLongestFirst(['abcdef-123', 'def-123456', 'abcdef-123'])
    expect(maskSecretValues('x abcdef-123456 y abcdef-123 z', secrets, M)).toBe(`x ${M} y ${M} z`)
    expect(maskSecretValues('a%2Fbcdefg a/bcdefg', ['a/bcdefg'], M)).toBe(`${M} ${M}`)
  })

  it('looks for a short secret only inside a Basic credential', () => {
    const text = `Authorization: Basic ${utf8ToBase64('ann:a')} HTTP/1.1 page=1`
    expect(maskSecretValues(text, ['a', '1'], M, minFreeTextSecret)).toBe(`Authorization: Basic ${M} HTTP/1.1 page=1`)
    // Words after "Basic" are base64 letters too; "authentication" decodes to bytes holding "a".
    const prose = `Basic authentication, Basic ${utf8ToBase64('ann:ab')}`
    expect(maskSecretValues(prose, ['a', 'ann'], M, minFreeTextSecret)).toBe(prose)
    // Without a least length every character is a secret's spelling.
    expect(maskSecretValues('page=1', ['1'], M)).toBe(`page=${M}`)
  })

  it('masks a spelling wherever it falls in a text long enough to be read in pieces', () => {
    const spelling = json(everyCharEscaped(secret))
    for (const at of [(1 << 16) - 700, (1 << 16) - 40, 3 * (1 << 16) + 5, 300_000]) {
      const text = '.'.repeat(at) + spelling + '-'.repeat(70_000)
      expect(maskSecretValues(text, [secret], M), String(at)).toBe('.'.repeat(at) + M + '-'.repeat(70_000))
    }
  })

  it('leaves escapes that spell no secret as they were', () => {
    const text = '{"a":"\\u00e4\\/\\q %zz %E4 %C3"}'
    expect(maskSecretValues(text, ['secret-value'], M)).toBe(text)
  })
})

describe('secretSpans and maskedLength', () => {
  const counted = (text: string, secrets: string[], minLength = 0) => {
    const steps = secretSpans(text, secrets, minLength)
    for (;;) {
      const r = steps.next()
      if (r.done) return maskedLength(text.length, r.value, M)
    }
  }

  // The same count made as the text comes, in parts of odd sizes, as strings and as codes.
  const streamed = (text: string, secrets: string[], minLength = 0) => {
    const counter = new SecretCounter(secrets, M, minLength)
    for (let at = 0, k = 0; at < text.length; at += 7777, k++) {
      const part = text.slice(at, at + 7777)
      if (k % 2 === 0) counter.push(part)
      else counter.pushCodes(Uint16Array.from(part, (c) => c.charCodeAt(0)), part.length)
    }
    return counter.end()
  }
  const long = (around: string, at: number) => '.'.repeat(at) + around + '-'.repeat(150_000)

  it('count the length the masked text has, without making it', () => {
    const cases: Array<[string, string[], number?]> = [
      // Around the edges of the 64 KiB pieces: a Basic credential longer than their overlap, a
      // run of escapes, repeats of a secret, a text with no escape read as codes.
      [long(`Basic ${utf8ToBase64(`${secret}:${'u'.repeat(3000)}`)} `, 64_000), [secret]],
      [long('\\\\u0051'.repeat(12_000), 100), ['QQQQQQQQ']],
      [long('\\u0051'.repeat(12_000), 100), ['QQQQQQQQ']],
      [long('Q'.repeat(9000), 60_000), ['QQQQQQQQ']],
      [long(`a b c Basic  ${utf8ToBase64(`ann:${secret}`)}== tok,en-42 `.repeat(3000), 10), [secret, 'tok,en-42']],
      [`{"v":"<${json(everyCharEscaped(secret))}>","w":"${encodeURIComponent(encodeURIComponent(secret))}"}`, [secret]],
      [`x Basic ${utf8ToBase64(`ann:${secret}`)} y`, [secret]],
      ['x abcdef-123456 y abcdef-123 z', secretsLongestFirst(['abcdef-123', 'def-123456'])],
      // Touching spellings are two masks, overlapping ones one.
      ['abcdefghijkl abcdefgh', ['abcdef', 'ghijkl', 'cdefgh']],
      ['abcdefghijkl', ['abcdef', 'ghijkl']],
      [`Authorization: Basic ${utf8ToBase64('ann:a')} HTTP/1.1 page=1`, ['a', '1'], minFreeTextSecret],
      ['.'.repeat((1 << 16) - 40) + json(everyCharEscaped(secret)) + '-'.repeat(200_000) + secret, [secret]],
      ['no secret here', []],
      ['', [secret]],
    ]
    for (const [text, secrets, minLength] of cases) {
      const length = maskSecretValues(text, secrets, M, minLength).length
      expect(counted(text, secrets, minLength), text.slice(0, 60)).toBe(length)
      expect(streamed(text, secrets, minLength), text.slice(0, 60)).toBe(length)
    }
  })
})
