import { BridgeError, wireKind } from './failure'

/** A way to reach the native side: one answer per call, and a stream of events. */
export interface Transport {
  /** Resolves with the command's JSON value; rejects with a `BridgeError` holding its kind and
   * error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** `invoke` of a command that answers a text: resolves with the text in the parts it crossed
   * in, in order (one part when it crossed whole), each read on the page, never joined. */
  invokeInParts?(cmd: string, args: Record<string, unknown>): Promise<string[]>
  /** Registers the one receiver of every native event. */
  onEvent(receive: (event: string, payload: unknown) => void): void
}

/**
 * A long text an answer holds only the start of, while the rest is still crossing: what the
 * transport puts in place of the string when the native side sends the start ahead.
 */
export class ArrivingText {
  constructor(
    /** The text's start, as far as it came with the answer. */
    readonly start: string,
    /** The whole text's size in UTF-8 bytes (its length is at most that). */
    readonly size: number,
    /** The whole text, once the rest has come; rejects when it cannot be read. */
    readonly whole: Promise<string>,
  ) {}
}

/** Matches answers to calls by id; shared by both transports. */
export class PendingCalls {
  private next = 1
  private readonly waiting = new Map<string, { resolve: (v: unknown) => void; reject: (e: BridgeError) => void }>()

  /** A fresh id and the promise that its answer settles. */
  open(): [string, Promise<unknown>] {
    const id = String(this.next++)
    const promise = new Promise<unknown>((resolve, reject) => this.waiting.set(id, { resolve, reject }))
    return [id, promise]
  }

  /** Resolves the call `id` with `value`; an answer for an unknown id is ignored. */
  settle(id: string, value: unknown): void {
    this.take(id)?.resolve(value)
  }

  /** Rejects the call `id` with its error text and the kind the answer names (none: "failed"). */
  fail(id: string, text: unknown, kind?: unknown): void {
    this.take(id)?.reject(new BridgeError(wireKind(kind), String(text)))
  }

  /** Rejects every open call, e.g. when the connection is lost. */
  failAll(text: string): void {
    for (const id of [...this.waiting.keys()]) this.fail(id, text)
  }

  private take(id: string) {
    const call = this.waiting.get(id)
    this.waiting.delete(id)
    return call
  }
}
