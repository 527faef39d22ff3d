import { afterEach, describe, expect, it, vi } from 'vitest'
import { fenceKey, keyFence } from './key-fence'

const key = (target: EventTarget, name: string) => {
  const e = Object.assign(new Event('keydown', { cancelable: true }), { key: name })
  target.dispatchEvent(e)
  return e
}

/** A window stand-in, the fence over it, and the shell's answers to each request for a fence. */
function setup(answers: Array<boolean | Error> = [true, true, true]) {
  const target = new EventTarget()
  const seen: string[] = []
  const after = keyFence(target, async () => {
    const a = answers.shift()
    if (a instanceof Error) throw a
    return a ?? true
  })
  // A listener of the page's own, after the fence's.
  target.addEventListener('keydown', (e) => seen.push((e as KeyboardEvent).key), true)
  let settled = 0
  const wait = () => after().then(() => void settled++)
  return { target, seen, wait, settled: () => settled }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('waiting for the keys typed before a click', () => {
  afterEach(() => vi.useRealTimers())

  it.each([
    ['the shell queues no fence', false],
    ['the shell cannot be asked', new Error('Command queue_key_fence not found')],
  ])('resolves at once when %s', async (_, answer) => {
    const { wait, settled } = setup([answer])
    await wait()
    expect(settled()).toBe(1)
  })

  it('resolves once the fence key comes, after the keys before it; the page never sees that key', async () => {
    const { target, seen, wait, settled } = setup()
    const done = wait()
    await flush()
    key(target, 'a')
    await flush()
    expect(settled()).toBe(0)
    const fence = key(target, fenceKey)
    await done
    expect(settled()).toBe(1)
    expect(fence.defaultPrevented).toBe(true)
    expect(seen).toEqual(['a'])
  })

  it('takes a fence key that comes before the shell has answered', async () => {
    const target = new EventTarget()
    const after = keyFence(target, async () => {
      key(target, fenceKey)
      return true
    })
    await after()
  })

  it('holds each waiter until its own fence: fences come in the order they were asked for', async () => {
    const { target, wait, settled } = setup()
    const first = wait()
    const second = wait()
    await flush()
    key(target, fenceKey)
    await first
    await flush()
    expect(settled()).toBe(1)
    key(target, fenceKey)
    await second
    expect(settled()).toBe(2)
  })

  it('gives up on a fence that does not come, and waits for none behind it', async () => {
    vi.useFakeTimers()
    const { target, wait, settled } = setup()
    const lost = wait()
    await vi.advanceTimersByTimeAsync(2999)
    expect(settled()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    await lost
    const next = wait()
    await vi.advanceTimersByTimeAsync(0)
    key(target, fenceKey)
    await next
    expect(settled()).toBe(2)
  })
})
