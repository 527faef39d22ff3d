import { json } from '@codemirror/lang-json'
import { describe, expect, it } from 'vitest'
import { warmUpLongText } from './CodeEditorView'

// It runs on idle timers, where a configuration the editor refuses would only show as an error
// in the console. Its last step, a view, needs a page (the browser tests of the viewer run it).
describe('warmUpLongText', () => {
  it('builds its states a task apart, with a language and without one', () => {
    for (const language of [json(), null]) {
      const tasks: Array<() => void> = []
      expect(() => warmUpLongText(language, (fn) => tasks.push(fn))).not.toThrow()
      expect(tasks).toHaveLength(1)
      expect(tasks[0]).not.toThrow()
      expect(tasks).toHaveLength(2)
    }
  })
})
