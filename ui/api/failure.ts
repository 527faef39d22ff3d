// A command's failure as the page's code catches it: a `BridgeError` with its `kind` and, as its
// message, its text. Made by the transports, which sit below this folder.
export { BridgeError, failureKind, type FailureKind } from '../shell/failure'

/** The text a send fails with when it was cancelled, as the native side answers it. */
export const cancelledText = 'Request cancelled'
