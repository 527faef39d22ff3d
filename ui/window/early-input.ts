// Input that comes while the main window loads. Until its stores are read and the window is
// drawn with them, a key has no field to go to and a shortcut no tabs to act on (a tab made then
// would be replaced by the stored ones). So from the moment the page's code runs, keys are held
// and handed over in order once the window is ready, shortcuts included. A click then lands on
// the loading screen: it is not taken, nor is anything the user does after it until they pause
// (the keys were meant for what the click was to open, and a Ctrl+Enter among them must not
// send a request whose typed URL went nowhere, however much of the typing came once the window
// was ready), and the window says so, naming all of it. What came before this code ran the
// shell has held, and hands over once told that the page takes input.
import { afterNextPaint } from '../views/after-paint'
import { heldKeyCount, holdKeys, holdLimitMs } from '../views/shell/dialog-keys'
import { windowLabel } from '../shell'
import { appStore } from './app-store'
import { droppedInputText } from './dropped-input'

/** How long the user must leave keys and pointer alone for a burst of input to be over (ms). */
export const burstQuietMs = 1000

const modifiers = ['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'CapsLock']
// What a click or a key sets off: all of it stays with the event it follows.
const pointerEvents = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'auxclick', 'dblclick', 'contextmenu'] as const
const keyEvents = ['keydown', 'keypress', 'keyup'] as const

/**
 * Drops every click and key from now on, until the user pauses for `burstQuietMs` (on their own
 * clock: a key typed after such a pause ends it and acts) and the shell says the page has had
 * all the window got before that; `lastAt` is when the input dropped so far was made. Then
 * `done` gets how many clicks and keys were dropped here.
 */
export function dropBurst(lastAt: number, done: (presses: number, keys: number) => void): void {
  let presses = 0
  let keys = 0
  let over = false
  let timer: ReturnType<typeof setTimeout> | undefined
  // Bumped by every dropped input: a flush asked before the latest one does not end the burst.
  let seen = 0
  const take = (e: Event) => {
    if (!e.isTrusted) return
    const acts = e.type === 'keydown' || e.type === 'pointerdown'
    // The user paused before this one: it begins something new, and acts.
    if (acts && e.timeStamp - lastAt >= burstQuietMs) return end()
    e.preventDefault()
    e.stopImmediatePropagation()
    if (!acts) return
    lastAt = Math.max(lastAt, e.timeStamp)
    seen++
    if (e.type === 'pointerdown') presses++
    else if (!modifiers.includes((e as KeyboardEvent).key)) keys++
    quiet()
  }
  const quiet = () => {
    clearTimeout(timer)
    timer = setTimeout(settle, burstQuietMs)
  }
  // Nothing came for a while: once the page has had all the window got so far (the engine may
  // still hold keys typed earlier), and nothing more came meanwhile, the burst is over.
  const settle = () => {
    const asked = seen
    const flushed = () => {
      document.removeEventListener('zembra:input-flushed', flushed)
      clearTimeout(timer)
      if (seen === asked) end()
      else quiet()
    }
    document.addEventListener('zembra:input-flushed', flushed)
    // The shell's bridge cancels the request when it takes it; should it never answer, the
    // hold's limit ends the wait.
    const answered = !document.dispatchEvent(new Event('zembra:input-flush', { cancelable: true }))
    if (answered) timer = setTimeout(flushed, holdLimitMs)
    else flushed()
  }
  function end() {
    if (over) return
    over = true
    clearTimeout(timer)
    for (const type of [...pointerEvents, ...keyEvents]) window.removeEventListener(type, take, true)
    done(presses, keys)
  }
  for (const type of [...pointerEvents, ...keyEvents]) window.addEventListener(type, take, true)
  quiet()
}

function holdUntilReady() {
  let ready = false
  let presses = 0
  // When the first click came and how many keys were held by then: the keys typed after it go
  // nowhere, whichever way the engine handed them over.
  let firstPressAt = Infinity
  let lastPressAt = 0
  let keysBeforePress = 0
  const changes = new Set<() => void>()
  const onPress = (e: Event) => {
    if (ready || !e.isTrusted) return
    e.preventDefault()
    e.stopImmediatePropagation()
    if (e.type !== 'pointerdown') return
    if (presses++ === 0) {
      firstPressAt = e.timeStamp
      keysBeforePress = heldKeyCount()
    }
    lastPressAt = Math.max(lastPressAt, e.timeStamp)
  }
  for (const type of pointerEvents) window.addEventListener(type, onPress, true)
  holdKeys({
    landed: () => ready,
    stillWanted: () => true,
    subscribe: (changed) => {
      changes.add(changed)
      return () => changes.delete(changed)
    },
    pressEnds: false,
    timeLimit: false,
    onEnd: (keys) => {
      for (const type of pointerEvents) window.removeEventListener(type, onPress, true)
      if (presses === 0) return settled()
      // A key's stamp tells it was typed after the click only when it is later: the engine
      // stamps input made before the page's clock began at that clock's start, so a key typed
      // before the click and the click itself may share a stamp of 0.
      const cut = keys.findIndex((k, i) => i >= keysBeforePress || k.timeStamp > firstPressAt)
      const dropped = cut < 0 ? [] : keys.splice(cut)
      const lastAt = Math.max(lastPressAt, ...dropped.map((k) => k.timeStamp))
      dropBurst(lastAt, (morePresses, moreKeys) => {
        const text = droppedInputText({ presses: presses + morePresses, keys: dropped.length + moreKeys, why: 'loading' })
        if (text) appStore.getState().notify(text, 'error')
        settled()
      })
    },
  })
  // Ready once the stores are in and the window has been drawn with them (the first tab's field
  // has taken the caret by then, where it takes it).
  const stop = appStore.subscribe((s) => {
    if (!s.loaded) return
    stop()
    void afterNextPaint().then(() => {
      ready = true
      for (const changed of changes) changed()
    })
  })
}

// The shell keeps a key behind a click before it until the page has had the click, however
// long the engine takes to hand it over while the window starts; from this signal on it also
// counts a click the page never reports as gone elsewhere after a while.
const settled = () => document.dispatchEvent(new Event('zembra:input-settled'))

if (typeof window !== 'undefined') {
  const main = windowLabel() === 'main'
  if (main) holdUntilReady()
  // The shell holds what the window gets until the page takes input itself: from now on.
  document.dispatchEvent(new Event('zembra:input-ready'))
  if (!main) settled()
}
