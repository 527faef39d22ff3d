// Holding the drawn cursor still while the user types or moves it.
import type { Extension } from '@codemirror/state'
import { EditorView, ViewPlugin, type ViewUpdate } from '@codemirror/view'

/** How long after the last key the cursor starts blinking again (ms). */
export const steadyFor = 500

const steady = 'cm-steadyCursor'

/**
 * Stops the drawn cursor's blinking from the first key of a burst until the keys have paused
 * for `steadyFor`, as a toolkit's own text fields do. The blinking is an animation the editor
 * restarts on every key; while it runs, the page works out the cursor layer's style again on
 * every frame, a cost that kept adding up over a burst of typing. The cursor shows (the
 * animation starts visible) and picks its blinking up again from the start once the keys pause.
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
