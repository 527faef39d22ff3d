import { describe, expect, it } from 'vitest'
import { windowParts } from './block-window'

describe('the parts of a windowed console list', () => {
  it.each([
    ['the first blocks', [0, 1], [{ block: 0 }, { block: 1 }, { space: 50 }]],
    ['blocks in the middle, unordered and repeated', [2, 1, 2], [{ space: 10 }, { block: 1 }, { block: 2 }, { space: 30 }]],
    ['a kept block apart from the shown ones', [0, 4], [{ block: 0 }, { space: 50 }, { block: 4 }]],
    ['blocks past the list left out', [3, 9], [{ space: 50 }, { block: 3 }, { space: 20 }]],
    ['nothing drawn', [], [{ space: 80 }]],
  ])('%s', (_what, drawn, parts) => {
    // Heights of five blocks.
    expect(windowParts(drawn, [10, 20, 20, 10, 20])).toEqual(parts)
  })
})
