// Input that comes while the main window loads. Until its stores are read and the window is
// drawn with them, a key has no field to go to and a shortcut no tabs to act on (a tab made then
// would be replaced by the stored ones). So from the moment the page's code runs, keys are held
// and handed over in order once the window is ready, shortcuts included. A click then lands on
// the loading screen: it is not taken, nor are the keys typed after it (they were meant for what
// the click was to open), and the window says so once it is ready. What came before this code
// ran the shell has held, and hands over once told that the page takes input.
import { afterNextPaint } from '../views/after-paint'
import { heldKeyCount, holdKeys, holdLimitMs } from '../views/shell/dialog-keys'
import { windowLabel } from '../shell'
import { appStore } from './app-store'
import { droppedInputText } from './dropped-input'


// How long after the last key typed before the window was ready the notice waits for more (ms).
const lateKeysQuietMs = 1000

function holdUntilReady() {
  let ready = false
  let readyAt = 0
  let presses = 0
  // How many keys were held when the first click came: those after it go nowhere.
  let keysBeforePress = 0
  const changes = new Set<() => void>()
  const onPress = (e: Event) => {
    if (ready || !e.isTrusted) return
    e.preventDefault()
    e.stopImmediatePropagation()
    if (e.type === 'pointerdown' && presses++ === 0) keysBeforePress = heldKeyCount()
  }
  for (const type of ['pointerdown', 'mousedown'] as const) window.addEventListener(type, onPress, true)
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
      for (const type of ['pointerdown', 'mousedown'] as const) window.removeEventListener(type, onPress, true)
      if (presses === 0) return
      let dropped = keys.splice(keysBeforePress).length
      // The engine hands keys over one at a time, and the shell may still hold some behind the
      // click: keys typed before the window was ready, after the click, may still be on their
      // way. They go the click's way; the notice counts them once the shell says the page has
      // had all it got (without a shell, once none has come for a moment).
      // Such a key still goes nowhere when it comes after the notice: a Ctrl+Enter typed after
      // the click must never send the request the click was not let change. The first key
      // typed once the window was ready ends that.
      let counting = true
      let timer: ReturnType<typeof setTimeout> | undefined
      const late = (e: KeyboardEvent) => {
        if (!e.isTrusted) return
        if (e.timeStamp >= readyAt) {
          window.removeEventListener('keydown', late, true)
          return done()
        }
        e.preventDefault()
        e.stopImmediatePropagation()
        if (!counting) return
        if (!['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'CapsLock'].includes(e.key)) dropped++
        if (!flushing) quiet()
      }
      const quiet = () => {
        clearTimeout(timer)
        timer = setTimeout(done, lateKeysQuietMs)
      }
      function done() {
        if (!counting) return
        counting = false
        clearTimeout(timer)
        document.removeEventListener('zembra:input-flushed', done)
        const text = droppedInputText({ presses, keys: dropped, why: 'loading' })
        if (text) appStore.getState().notify(text, 'error')
      }
      window.addEventListener('keydown', late, true)
      document.addEventListener('zembra:input-flushed', done)
      // The shell's bridge cancels the request when it takes it.
      const flushing = !document.dispatchEvent(new Event('zembra:input-flush', { cancelable: true }))
      if (flushing) timer = setTimeout(done, holdLimitMs)
      else quiet()
    },
  })
  // Ready once the stores are in and the window has been drawn with them (the first tab's field
  // has taken the caret by then, where it takes it).
  const stop = appStore.subscribe((s) => {
    if (!s.loaded) return
    stop()
    void afterNextPaint().then(() => {
      ready = true
      readyAt = performance.now()
      for (const changed of changes) changed()
    })
  })
}

if (typeof window !== 'undefined') {
  if (windowLabel() === 'main') holdUntilReady()
  // The shell holds what the window gets until the page takes input itself: from now on.
  document.dispatchEvent(new Event('zembra:input-ready'))
}
