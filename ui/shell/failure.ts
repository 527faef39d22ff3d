// How a command's failure reaches the page: its kind, which callers branch on, and its text,
// which is only ever shown.

/**
 * What callers branch on when a command fails; its text is only ever shown. "tls": no
 * connection could be made because the TLS handshake or the certificate check failed;
 * "unreachable": none could be made otherwise; "refused": the call was not allowed; "skipped":
 * the page's own, for a send its pre-request script skipped.
 */
export type FailureKind = 'cancelled' | 'timed-out' | 'unreachable' | 'tls' | 'skipped' | 'refused' | 'failed'

const failureKinds: ReadonlySet<string> = new Set<FailureKind>(['cancelled', 'timed-out', 'unreachable', 'tls', 'skipped', 'refused', 'failed'])

/** A command's failure: its kind, and its text as the message, so a display of `message` shows
 * the text as it always did. */
export class BridgeError extends Error {
  readonly kind: FailureKind

  constructor(kind: FailureKind, text: string) {
    super(text)
    this.kind = kind
  }

  get text(): string {
    return this.message
  }
}

/** The kind an answer names; an answer that names none, or one this page does not know, failed. */
export function wireKind(name: unknown): FailureKind {
  return typeof name === 'string' && failureKinds.has(name) ? (name as FailureKind) : 'failed'
}

/** The kind of anything a call failed with: a `BridgeError`'s own, else "failed". */
export function failureKind(e: unknown): FailureKind {
  return e instanceof BridgeError ? e.kind : 'failed'
}
