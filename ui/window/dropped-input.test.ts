import { describe, expect, it } from 'vitest'
import { droppedInputText, type DroppedInput } from './dropped-input'

describe('the notice for input the window did not take', () => {
  it.each<[DroppedInput, string | null]>([
    // Clicks on the window while it loads, and the keys after them.
    [{ presses: 1, keys: 0, why: 'loading' }, 'A click did not reach Zembra: the window was still loading. Try again.'],
    [{ presses: 1, keys: 1, why: 'loading' }, 'A click and the key typed after it did not reach Zembra: the window was still loading. Try again.'],
    [{ presses: 2, keys: 5, why: 'loading' }, '2 clicks and the 5 keys typed after the first did not reach Zembra: the window was still loading. Try again.'],
    // A stall after keys: the click waited for them.
    [{ presses: 1, keys: 0, why: 'keys' }, 'A click did not reach Zembra: the window was not taking the keys typed before it. Check the fields, then try again.'],
    [{ presses: 1, keys: 3, why: 'keys' }, 'A click and the 3 keys typed after it did not reach Zembra: the window was not taking the keys typed before it. Check the fields, then try again.'],
    [{ presses: 3, keys: 2, why: 'keys' }, '3 clicks and the 2 keys typed after the first did not reach Zembra: the window was not taking the keys typed before them. Check the fields, then try again.'],
    [{ presses: 1, keys: 4, why: 'stopped' }, 'A click and the 4 keys typed after it did not reach Zembra: the window stopped taking input. Check the fields, then try again.'],
    [{ presses: 2, keys: 0, why: 'stopped' }, '2 clicks did not reach Zembra: the window stopped taking input. Check the fields, then try again.'],
    // A stall after a click: the keys waited for it; no "0 clicks", no keys "before it".
    [{ presses: 0, keys: 4, why: 'click' }, 'The 4 keys typed after a click did not reach Zembra: the window stopped taking input after that click. Check the fields, then try again.'],
    [{ presses: 0, keys: 1, why: 'click' }, 'The key typed after a click did not reach Zembra: the window stopped taking input after that click. Check the fields, then try again.'],
    [{ presses: 1, keys: 4, why: 'click' }, 'The 4 keys typed after a click, and the click after them, did not reach Zembra: the window stopped taking input after that click. Check the fields, then try again.'],
    [{ presses: 2, keys: 1, why: 'click' }, 'The key typed after a click, and the 2 clicks after it, did not reach Zembra: the window stopped taking input after that click. Check the fields, then try again.'],
    [{ presses: 1, keys: 0, why: 'click' }, 'A click after an earlier one did not reach Zembra: the window stopped taking input after the earlier one. Check the fields, then try again.'],
    // Only modifier presses were held: nothing the user typed was lost.
    [{ presses: 0, keys: 0, why: 'click' }, null],
  ])('%j', (dropped, text) => expect(droppedInputText(dropped)).toBe(text))

  it('never says "0 clicks"', () => {
    for (const why of ['loading', 'keys', 'stopped', 'click'] as const)
      for (let presses = 0; presses < 3; presses++)
        for (let keys = 0; keys < 3; keys++) expect(droppedInputText({ presses, keys, why }) ?? '').not.toMatch(/\b0 (clicks|keys)\b/)
  })
})
