// Code generators for Clojure: clj-http.
import { quoteJson } from './quoting'
import { filePartType, joinLines, sentHeaders, type Generator } from './snippets'

/** Clojure with clj-http. */
export const generateClojure: Generator = (input, o) => {
  const q = quoteJson
  const I = o.indent
  const P = I.repeat(10)
  const headers = sentHeaders(input)
  const entries: string[] = []
  if (headers.length) entries.push(`:headers {${headers.map(([name, value]) => `${q(name)} ${q(value)}`).join(`\n${I.repeat(6)}`)}}`)
  if (input.parts.length)
    entries.push(
      `:multipart [${input.parts.map((p) => `{:name ${q(p.name)} :content ${p.isFile ? `(clojure.java.io/file ${q(p.value)}) :mime-type ${q(filePartType(p))}` : q(p.value)}}`).join(' ')}]`,
    )
  else if (input.text !== null) entries.push(`:body ${q(input.text)}`)
  else if (input.file !== null) entries.push(`:body (clojure.java.io/file ${q(input.file)})`)
  if (o.includeOptions) {
    if (o.timeoutMs > 0) entries.push(`:socket-timeout ${o.timeoutMs}`)
    if (o.insecure) entries.push(':insecure? true')
    if (!o.followRedirects) entries.push(':redirect-strategy :none')
  }
  entries.push(':throw-exceptions false')
  return joinLines([
    "(require '[clj-http.client :as client])",
    '',
    `(let [response (client/request {:method :${input.method.toLowerCase()}`,
    `${P}:url ${q(input.url)}`,
    ...entries.map((entry) => P + entry),
    `${P}})]`,
    `${I}(println (:status response))`,
    `${I}(println (:body response)))`,
  ])
}
