import { colord, extend } from 'colord'
import a11y from 'colord/plugins/a11y'
import { describe, expect, it } from 'vitest'
import {
  contrastRatio,
  contrastText,
  cssColorOf,
  flattenColor,
  luminance,
  mixColor,
  parseColor,
  toHexColor,
  withAlpha,
} from './color'

extend([a11y])

// colord is an independent implementation of the same colour arithmetic (parsing hex, WCAG
// luminance and contrast); it rounds luminance and contrast to two decimals.
const samples = ['#000000', '#ffffff', '#0078d4', '#f5e0dc', '#1e1e1e', '#abc', '#ABCD', '#264f7880', '#7f848e', '#00000000', '#d30102']

describe('colour helpers', () => {
  it.each(samples)('reads %s as colord does', (hex) => {
    const ours = parseColor(hex)!
    const theirs = colord(hex).toRgb()
    expect([ours.r, ours.g, ours.b]).toEqual([theirs.r, theirs.g, theirs.b])
    expect(ours.a).toBeCloseTo(theirs.a, 2)
    expect(Math.abs(luminance(hex) - colord(hex).luminance())).toBeLessThanOrEqual(0.005)
    expect(Math.abs(contrastRatio(hex, '#ffffff') - colord(hex).contrast('#ffffff'))).toBeLessThanOrEqual(0.01)
    expect(withAlpha(hex, 0.16)).toBe(colord(hex).alpha(0.16).toRgbString())
    expect(toHexColor(ours.r, ours.g, ours.b)).toBe(colord({ r: ours.r, g: ours.g, b: ours.b }).toHex())
  })

  it.each([
    ['#abc', [0xaa, 0xbb, 0xcc, 1]],
    ['  #AbCd ', [0xaa, 0xbb, 0xcc, 0xdd / 255]],
    ['#abcde', undefined],
    ['#abcdef0', undefined],
    ['#abcdef012', undefined],
    ['#ab', undefined],
    ['abcdef', undefined],
    ['red', undefined],
    ['rgb(1, 2, 3)', undefined],
    ['#ggg', undefined],
    [0xabcdef, undefined],
    [null, undefined],
  ])('parseColor(%j)', (value, want) => {
    const got = parseColor(value)
    expect(got && [got.r, got.g, got.b, got.a]).toEqual(want)
  })

  it('rounds and clamps channels, and mixes, flattens and picks contrast text', () => {
    expect(toHexColor(-4, 255.6, 127.5)).toBe('#00ff80')
    expect(mixColor('#000000', '#ffffff', 0.5)).toBe('#808080')
    expect(mixColor('#00000080', '#ffffff', 0)).toBe('#000000')
    expect(mixColor('tomato', '#ffffff', 0.5)).toBe('tomato')
    expect(flattenColor('#ffffff80', '#000000')).toBe('#808080')
    expect(flattenColor('#ffffff80', 'not a colour')).toBe('#808080')
    expect(flattenColor('#ABCDEF', '#000000')).toBe('#abcdef')
    expect(flattenColor('#abcde', '#000000')).toBeUndefined()
    expect(withAlpha('navy', 0.5)).toBe('navy')
    expect(luminance('nothing')).toBe(0)
    expect(contrastText('#0078d4')).toBe('#ffffff')
    expect(contrastText('#f5e0dc')).toBe('#111111')
  })

  it('lets only hexadecimal colours and the rgba() form of withAlpha through to CSS', () => {
    expect(cssColorOf(' #fff ')).toBe('#fff')
    expect(cssColorOf(withAlpha('#0078d4', 0.16))).toBe('rgba(0, 120, 212, 0.16)')
    for (const hostile of [
      'red;background:url(http://127.0.0.1:9/x)',
      '#fff;background:url(http://127.0.0.1:9/x)',
      'url(http://127.0.0.1:9/x)',
      'rgba(1, 2, 3, 0.16);x:y',
      'rgba(300, 2, 3, 0.16)',
      'var(--bg)',
      'red',
      '',
      42,
    ])
      expect(cssColorOf(hostile), String(hostile)).toBeUndefined()
  })
})
