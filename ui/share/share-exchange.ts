// The share button's action: the exchange's document built, masked with every secret the
// exchange carried, rendered both ways and put on the clipboard. The clipboard write starts
// inside the click; a document that takes longer to make (a long body formatted in turns, a
// read of the cookie jar) is handed to it when ready.
import { copyRich, copyRichLater, type ClipboardPage, type RichText } from './copy-rich'
import { shareAsHtml, shareAsMarkdown } from './render'
import { buildShareDocument, buildShareDocumentInTurns, hasLongBody, type ShareBlock, type ShareInput, type ShareOptions } from './share-document'
import type { ShareSecrets } from '../send/request-secrets'

/** What a share masks besides what names say: read now (the request's own secrets and the
 * cookies the send recorded), or, for an exchange without a record of its cookies (a saved
 * example, an answer from before the record), read with the jar's, which may fail. */
export type ShareSecretsReader = (urls: readonly string[], withJar: boolean) => ShareSecrets | Promise<ShareSecrets>

const rendered = (blocks: ShareBlock[]): RichText => ({ markdown: shareAsMarkdown(blocks), html: shareAsHtml(blocks) })

/** The URLs whose cookies an exchange may have carried: the one sent, the final one and each
 * redirect's target. */
export const exchangeUrls = (input: ShareInput): string[] => [input.url, input.response.url, ...input.response.redirects.map((hop) => hop.to)]

/** Why a share copied nothing: the cookie jar, needed to mask the cookies the request may have
 * carried, could not be read. */
export const jarUnreadableText = (reason: string) =>
  `the cookie jar could not be read (${reason}), so the cookies this request may have carried cannot be masked; nothing was copied`

/** What a share copied, for the toast that says so. */
export interface ShareCopied {
  masked: boolean
  /** For a masked exchange without a record of the cookies its send carried: the names of the
   * jar's cookies for its URLs, whose values then may have been others (empty when the jar
   * holds none for them); null when the record was there or nothing was masked. */
  unrecordedCookies: string[] | null
}

/**
 * Copies the shared document of the exchange. Call it from the click that asked for it. While
 * masking, the secrets come from `read`; the jar is read only for an exchange that carries no
 * record of the cookies its send attached, and a failure to read it copies nothing (the
 * promise rejects with `jarUnreadableText`). Nothing is read before this is called.
 */
export function shareExchange(
  input: ShareInput,
  options: Omit<ShareOptions, 'secrets' | 'secretPlaces'>,
  read: ShareSecretsReader | null,
  describe: (e: unknown) => string,
  page?: ClipboardPage,
): Promise<ShareCopied> {
  const mask = options.maskSecrets ?? true
  const unrecorded = mask && input.response.sentCookies === undefined
  const withJar = unrecorded && read !== null
  const copied = (k: ShareSecrets | null): ShareCopied => ({ masked: mask, unrecordedCookies: unrecorded ? (k?.jarCookieNames ?? []) : null })
  let known: ShareSecrets | Promise<ShareSecrets> | null
  try {
    known = mask && read ? read(exchangeUrls(input), withJar) : null
  } catch (e) {
    return Promise.reject(e)
  }
  const long = hasLongBody(input, options)
  if (!(known instanceof Promise) && !long) {
    try {
      const { markdown, html } = rendered(buildShareDocument(input, { ...options, ...known }))
      const k = known
      return copyRich(markdown, html, page).then(() => copied(k))
    } catch (e) {
      return Promise.reject(e)
    }
  }
  const secrets = Promise.resolve(known).catch((e: unknown) => Promise.reject(new Error(jarUnreadableText(describe(e)))))
  const texts = secrets.then((k) => (long ? buildShareDocumentInTurns(input, { ...options, ...k }) : buildShareDocument(input, { ...options, ...k }))).then(rendered)
  return copyRichLater(texts, page).then(() => secrets.then(copied))
}

/**
 * The toast of a share that was copied. While masking, an exchange without a record of the
 * cookies its send carried says so, with the names of the cookies the jar holds for it now:
 * their values at the send are not known, so they may stand in the copy unmasked.
 */
export function shareCopiedText({ masked, unrecordedCookies }: ShareCopied, example: boolean): string {
  if (!masked) return 'Copied the request and response. Paste it into a chat.'
  if (unrecordedCookies === null) return 'Copied the request and response, secrets masked. Paste it into a chat.'
  const carrier = example ? "this example's request" : 'this request'
  const which =
    unrecordedCookies.length === 0
      ? `any cookies ${carrier} carried, which were not recorded`
      : `the cookies ${carrier} carried, which were not recorded: ${unrecordedCookies.join(', ')}`
  return `Copied the request and response, secrets masked except ${which}. Paste it into a chat.`
}
