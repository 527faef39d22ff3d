import { describe, expect, it } from 'vitest'
import { EditorFeed } from './editor-feed'
import { cutPieces, joinPieces } from './text-chunks'

/** An editor that records what each task did, and a queue of tasks run by hand. */
function setup(taskChars = 300) {
  let text = ''
  const log: string[] = []
  const tasks: Array<() => void> = []
  const target = {
    reset: (t: string) => {
      text = t
      log.push(`reset ${t.length}`)
    },
    cut: (from: number) => {
      text = text.slice(0, from)
      log.push(`cut ${from}`)
    },
    append: (t: string) => {
      text += t
      log.push(`append ${t.length}`)
    },
    length: () => text.length,
  }
  const nextTask = (fn: () => void) => {
    let live = true
    tasks.push(() => live && fn())
    return () => void (live = false)
  }
  const feed = new EditorFeed(target, nextTask, taskChars)
  let filled = 0
  const show = (pieces: readonly string[], stream: number, complete = true) => feed.show(pieces, stream, complete, () => filled++)
  /** Runs the queued tasks until none is left. */
  const drain = () => {
    for (let n = 0; tasks.length > 0 && n < 1000; n++) tasks.shift()!()
  }
  return { show, drain, log, text: () => text, filled: () => filled, tasks }
}

const lines = (n: number, tag = 'v') => Array.from({ length: n }, (_, i) => `  ${tag}${i},\n`).join('')

describe('EditorFeed', () => {
  it.each<[string, string[], number]>([
    ['pieces of the usual size', cutPieces(lines(200), 300), 0],
    ['small pieces, a few per task', cutPieces(lines(200), 40), 0],
    ['one long piece (an answer in one message)', [lines(200)], 1],
    ['a short text', ['[\n  1\n]'], 1],
  ])('%s: a fresh text goes in whole and in order, a slice per task', (_, pieces, tasks) => {
    const f = setup()
    const whole = joinPieces(pieces)
    f.show(pieces, 1)
    // The first slice is in at once, as a fresh text.
    expect(f.log[0]).toMatch(/^reset /)
    expect(whole.startsWith(f.text())).toBe(true)
    f.drain()
    expect(f.text()).toBe(whole)
    expect(f.filled()).toBe(1)
    expect(f.log.slice(1).every((s) => s.startsWith('append '))).toBe(true)
    if (tasks) expect(f.log).toHaveLength(tasks)
    // A piece never waits behind a task that is full.
    else for (const s of f.log) expect(Number(s.split(' ')[1])).toBeLessThanOrEqual(300)
  })

  it('a newer text given while an older one is half in replaces it whole', () => {
    const f = setup()
    const stopOlder = f.show(cutPieces(lines(200, 'old'), 300), 1)
    f.tasks.shift()!()
    const newer = cutPieces(lines(150, 'new'), 300)
    stopOlder()
    const mark = f.log.length
    f.show(newer, 2)
    f.drain()
    expect(f.text()).toBe(joinPieces(newer))
    expect(f.filled()).toBe(1)
    // The newer text started a fresh state; nothing of the older one was appended after it.
    expect(f.log[mark]).toMatch(/^reset /)
    expect(f.log.slice(mark + 1).every((s) => s.startsWith('append '))).toBe(true)
  })

  it('a stream that grows only adds its tail; the same pieces again change nothing', () => {
    const f = setup()
    const pieces = cutPieces(lines(200), 300)
    f.show(pieces.slice(0, 2), 1, false)
    f.drain()
    expect(f.text()).toBe(joinPieces(pieces.slice(0, 2)))
    expect(f.filled()).toBe(1)
    f.show(pieces, 1, true)
    f.drain()
    expect(f.text()).toBe(joinPieces(pieces))
    expect(f.log.filter((s) => s.startsWith('reset'))).toHaveLength(1)
    const steps = f.log.length
    f.show(pieces, 1, true)
    f.drain()
    expect(f.log.length).toBe(steps)
    // A text that keeps only the start of the one shown: the rest is cut off, the new tail added.
    const other = [...pieces.slice(0, 2), lines(3, 'tail')]
    f.show(other, 2, true)
    f.drain()
    expect(f.text()).toBe(joinPieces(other))
    expect(f.log.filter((s) => s.startsWith('reset'))).toHaveLength(1)
    expect(f.log).toContain(`cut ${joinPieces(pieces.slice(0, 2)).length}`)
  })
})
