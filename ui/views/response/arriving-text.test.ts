import { describe, expect, it } from 'vitest'
import { markupLayoutLimit, prettyBody, tooLargeToLayOutNote, type BodyKind } from '../../response/body'
import { arrivingText } from './use-pretty-text'

// What the pretty view shows of a body whose rest is still on its way, against what it shows
// once the body is whole: the lines shown first are the whole text's first lines, so the lines
// in sight do not change (and are not drawn again) when the rest comes.
const records = Array.from({ length: 400 }, (_, i) => JSON.stringify({ id: i, name: `item ${i}`, tags: ['a', 'b'] })).join('\n')
const page = '<!doctype html>\n' + Array.from({ length: 400 }, (_, i) => `<div class="row"><span>item ${i}</span> <b>lorem</b></div>`).join('\n')
const feed = '<?xml version="1.0"?>\n<items>\n' + Array.from({ length: 400 }, (_, i) => `<item id="${i}"><name>item ${i}</name></item>`).join('\n')
const array = JSON.stringify(Array.from({ length: 400 }, (_, i) => ({ id: i, name: `item ${i}` })))
/** Markup past the layout limit: its start, then filler to the limit. */
const over = (start: string) => start + '\n' + ' '.repeat(markupLayoutLimit - start.length)

describe('arrivingText', () => {
  it.each<[string, BodyKind, string, string, boolean]>([
    ['JSON lines, shown as sent', 'json', records, '', true],
    ['markup past the layout limit, shown as sent', 'html', over(page), '', true],
    ['XML past the layout limit, shown as sent', 'xml', over(feed), '', true],
    ['one JSON value, laid out', 'json', array, '', false],
  ])('%s: the first lines are the whole text\'s', (_, kind, body, filter, asSent) => {
    const start = body.slice(0, 9_000)
    const shown = arrivingText(kind, start, body.length, filter, 2, true)
    expect(shown.done).toBe(false)
    expect(shown.length).toBe(body.length)
    const first = shown.pieces.join('').split('\n')
    expect(first.length).toBeGreaterThan(10)
    const whole = prettyBody(kind, body, filter, 2)
    expect(whole.text.split('\n', first.length)).toEqual(first)
    if (asSent) expect(first).toEqual(body.split('\n', first.length))
    // The note the whole text shows comes with its first lines.
    expect(shown.note).toBe(whole.note)
  })

  it.each<[string, BodyKind, string, string]>([
    ['markup within the layout limit', 'html', page, ''],
    ['JSON lines under a filter', 'json', records, '$.id'],
  ])('%s waits for the whole body', (_, kind, body, filter) => {
    expect(arrivingText(kind, body.slice(0, 9_000), body.length, filter, 2, true).pieces).toEqual([''])
  })

  it('says over markup past the limit that it is shown as sent', () => {
    expect(arrivingText('html', page.slice(0, 500), markupLayoutLimit + 1, '', 2, true).note).toBe(tooLargeToLayOutNote)
    expect(arrivingText('html', page.slice(0, 500), markupLayoutLimit + 1, '', 2, false).note).toBeUndefined()
  })
})
