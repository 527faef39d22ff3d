// The words of the notice for input the window did not take: what the user did (the clicks and
// the keys that went nowhere, modifier presses not counted) and why it went nowhere.

/** Input that did not reach the page, and what it waited for:
 * - "loading": clicks on the window while it was still loading, and the keys typed after them;
 * - "keys": clicks that waited for keys typed before them, which the page was not taking, and
 *   the keys typed after them;
 * - "stopped": clicks that waited behind keys the page had all taken, which then took no more,
 *   and the keys typed after them;
 * - "click": keys (and any clicks after them) that waited for a click before them to reach the
 *   page, which was not taking input. */
export interface DroppedInput {
  presses: number
  keys: number
  why: 'loading' | 'keys' | 'stopped' | 'click'
}

const clicks = (n: number) => (n === 1 ? 'a click' : `${n} clicks`)
const theKeys = (n: number) => (n === 1 ? 'the key' : `the ${n} keys`)
const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1)

/** The notice's text; null when nothing the user typed or clicked was lost (only modifier
 * presses, say). */
export function droppedInputText({ presses, keys, why }: DroppedInput): string | null {
  if (presses <= 0 && keys <= 0) return null
  if (why === 'click') {
    const what =
      keys > 0
        ? `${capital(theKeys(keys))} typed after a click${presses > 0 ? `, and ${presses === 1 ? 'the click' : `the ${presses} clicks`} after ${keys === 1 ? 'it' : 'them'},` : ''}`
        : `${capital(clicks(presses))} after an earlier one`
    return `${what} did not reach Zembra: the window stopped taking input after ${keys > 0 ? 'that click' : 'the earlier one'}. Check the fields, then try again.`
  }
  // The other holds begin with a click.
  const n = Math.max(presses, 1)
  const after = keys > 0 ? ` and ${theKeys(keys)} typed after ${n === 1 ? 'it' : 'the first'}` : ''
  const what = `${capital(clicks(n))}${after}`
  if (why === 'loading') return `${what} did not reach Zembra: the window was still loading. Try again.`
  if (why === 'stopped') return `${what} did not reach Zembra: the window stopped taking input. Check the fields, then try again.`
  return `${what} did not reach Zembra: the window was not taking the keys typed before ${n === 1 ? 'it' : 'them'}. Check the fields, then try again.`
}
