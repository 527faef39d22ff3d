/** A way to reach the native side: one answer per call, and a stream of events. */
export interface Transport {
  /** Resolves with the command's JSON value; rejects with an `Error` holding its error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** Registers the one receiver of every native event. */
  onEvent(receive: (event: string, payload: unknown) => void): void
  /** Gets ready for a large text answer about to be asked for (a store read at start-up);
   * answers the function that lets go of what was readied and not used. */
  prepareLargeText?(): () => void
}

/** Matches answers to calls by id; shared by both transports. */
export class PendingCalls {
  private next = 1
  private readonly waiting = new Map<string, { resolve: (v: unknown) => void; reject: (e: Error) => void }>()

  /** A fresh id and the promise that its answer settles. */
  open(): [string, Promise<unknown>] {
    const id = String(this.next++)
    const promise = new Promise<unknown>((resolve, reject) => this.waiting.set(id, { resolve, reject }))
    return [id, promise]
  }

  /** Settles the call `id`; an answer for an unknown id is ignored. */
  settle(id: string, ok: boolean, value: unknown): void {
    const call = this.waiting.get(id)
    if (!call) return
    this.waiting.delete(id)
    if (ok) call.resolve(value)
    else call.reject(new Error(String(value)))
  }

  /** Rejects every open call, e.g. when the connection is lost. */
  failAll(text: string): void {
    for (const id of [...this.waiting.keys()]) this.settle(id, false, text)
  }
}
