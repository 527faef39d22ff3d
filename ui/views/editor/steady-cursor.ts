// Holding the drawn cursor still while the user types or moves it.
import type { Extension } from '@codemirror/state'
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view'

/** How long after the last key the cursor starts blinking again (ms). */
export const steadyFor = 500

const steady = 'cm-steadyCursor'

/**
 * Stops the drawn cursor's blinking from the first key of a burst until the keys have paused
 * for `steadyFor`, as a toolkit's own text fields do. The blinking is an animation the editor
 * restarts on every key, and a running animation has the page work out the cursor layer's style
 * again on the frames between keys (in Chromium 4 to 5 style passes a key instead of one). The
 * cursor shows meanwhile (the animation starts visible) and blinks again, from the start, once
 * the keys pause.
 */
export const steadyCursor: Extension = [
  ViewPlugin.fromClass(
    class {
      private lastKey = 0
      private timer: ReturnType<typeof setTimeout> | null = null

      constructor(private readonly view: EditorView) {}

      update(update: ViewUpdate) {
        if (!update.selectionSet && !update.docChanged) return
        this.lastKey = performance.now()
        if (this.timer !== null) return
        this.layer()?.classList.add(steady)
        this.timer = setTimeout(this.resume, steadyFor)
      }

      /** Blinks again once the keys have paused long enough; otherwise waits out the rest. */
      private resume = () => {
        const left = this.lastKey + steadyFor - performance.now()
        if (left > 1) {
          this.timer = setTimeout(this.resume, left)
          return
        }
        this.timer = null
        this.layer()?.classList.remove(steady)
      }

      private layer(): HTMLElement | null {
        return this.view.scrollDOM.querySelector(':scope > .cm-cursorLayer')
      }

      destroy() {
        if (this.timer !== null) clearTimeout(this.timer)
      }
    },
  ),
  // Over the animation the editor sets on the layer's own style.
  EditorView.baseTheme({ [`.cm-cursorLayer.${steady}`]: { animation: 'none !important' } }),
]
