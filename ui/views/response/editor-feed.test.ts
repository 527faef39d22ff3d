import { describe, expect, it } from 'vitest'
import { EditorFeed, feedPieces } from './editor-feed'
import { cutPieces, joinPieces } from './text-chunks'

/** An editor that records what each task did, and a queue of tasks run by hand. */
function setup(first = 100, max = 300) {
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
  const afterPaint = (fn: () => void) => {
    log.push('frame')
    return nextTask(fn)
  }
  const feed = new EditorFeed(target, nextTask, afterPaint, first, max)
  let filled = 0
  const show = (pieces: readonly string[], stream: number, complete = true) => feed.show(pieces, stream, complete, () => filled++)
  /** Runs the queued tasks until none is left; returns how many ran. */
  const drain = () => {
    let n = 0
    for (; tasks.length > 0 && n < 1000; n++) tasks.shift()!()
    return n
  }
  return { show, drain, log, text: () => text, filled: () => filled, tasks }
}

const lines = (n: number, tag = 'v') => Array.from({ length: n }, (_, i) => `  ${tag}${i},\n`).join('')

describe('EditorFeed', () => {
  it.each<[string, string[]]>([
    ['one long piece (a whole answer)', [lines(200)]],
    ['pieces of the usual size', cutPieces(lines(200), 300)],
    ['a short text', ['[\n  1\n]']],
    ['a first piece with no line break', ['x'.repeat(1000)]],
  ])('%s: the first task takes the first lines, the rest follows in order, whole', (_, pieces) => {
    const f = setup()
    const whole = joinPieces(pieces)
    f.show(pieces, 1)
    // The first task is done at once and holds no more than the first slice, cut after a line.
    const firstText = f.text()
    expect(firstText.length).toBeLessThanOrEqual(100)
    expect(whole.startsWith(firstText)).toBe(true)
    if (whole.length > 100 && whole.slice(0, 100).includes('\n')) expect(firstText.endsWith('\n')).toBe(true)
    f.drain()
    expect(f.text()).toBe(whole)
    expect(f.filled()).toBe(1)
    expect(f.log[0]).toBe(`reset ${firstText.length}`)
    // The rest waits for the first lines to be painted.
    if (firstText !== whole) expect(f.log[1]).toBe('frame')
    for (const step of f.log.slice(2)) {
      expect(step).toMatch(/^append /)
      expect(Number(step.split(' ')[1])).toBeLessThanOrEqual(300)
    }
  })

  it('a newer text given while an older one is half in replaces it whole', () => {
    const f = setup()
    const older = lines(200, 'old')
    const newer = lines(150, 'new')
    const stopOlder = f.show([older], 1)
    f.tasks.shift()!()
    expect(f.text().length).toBeGreaterThan(0)
    expect(f.text().length).toBeLessThan(older.length)
    stopOlder()
    const mark = f.log.length
    f.show([newer], 2)
    f.drain()
    expect(f.text()).toBe(newer)
    expect(f.filled()).toBe(1)
    // The newer text started a fresh state; nothing of the older one was appended after it.
    expect(f.log[mark]).toMatch(/^reset /)
    expect(f.log.slice(mark + 2).every((s) => s.startsWith('append'))).toBe(true)
  })

  it('a stream that grows only adds its tail; the same pieces again change nothing', () => {
    const f = setup()
    const pieces = cutPieces(lines(200), 300)
    f.show(pieces.slice(0, 2), 1, false)
    f.drain()
    expect(f.text()).toBe(joinPieces(pieces.slice(0, 2)))
    f.show(pieces, 1, true)
    f.drain()
    expect(f.text()).toBe(joinPieces(pieces))
    expect(f.log.filter((s) => s.startsWith('reset'))).toHaveLength(1)
    const steps = f.log.length
    f.show(pieces, 1, true)
    f.drain()
    expect(f.log.length).toBe(steps)
    expect(f.text()).toBe(joinPieces(pieces))
    // A text that keeps only the start of the one shown: the rest is cut off, the new tail added.
    const other = [...pieces.slice(0, 2), lines(3, 'tail')]
    f.show(other, 2, true)
    f.drain()
    expect(f.text()).toBe(joinPieces(other))
    expect(f.log.filter((s) => s.startsWith('reset'))).toHaveLength(1)
  })

  it('feedPieces cuts only a first piece longer than the first slice', () => {
    const long = lines(100)
    expect(feedPieces(['ab\n', long], 100, 300)).toEqual(['ab\n', long])
    const cut = feedPieces([long, 'z'], 100, 300)
    expect(joinPieces(cut)).toBe(long + 'z')
    expect(cut[0].length).toBeLessThanOrEqual(100)
    expect(cut.slice(1, -1).every((p) => p.length <= 300 && p.endsWith('\n'))).toBe(true)
  })
})
