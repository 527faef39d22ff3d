// Code generators for OCaml: Cohttp.
import { quoteC } from './quoting'
import { fileBodyNotice, joinLines, type Generator } from './snippets'

const ocamlMethods = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'])

/** OCaml with Cohttp. */
export const generateOcaml: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const method = ocamlMethods.has(input.method) ? `\`${input.method}` : `(\`Other ${q(input.method)})`
  return joinLines([
    'open Lwt',
    'open Cohttp',
    'open Cohttp_lwt_unix',
    '',
    input.parts.length > 0 && "(* Multipart bodies aren't generated for Cohttp. *)",
    input.file !== null && `(* ${fileBodyNotice('Cohttp').slice(3)} *)`,
    'let reqBody =',
    `${I}let uri = Uri.of_string ${q(input.url)} in`,
    `${I}let headers = Header.of_list [${input.headers.map(([name, value]) => `(${q(name)}, ${q(value)})`).join('; ')}] in`,
    input.text !== null ? `${I}let body = Cohttp_lwt.Body.of_string ${q(input.text)} in` : `${I}let body = Cohttp_lwt.Body.empty in`,
    `${I}Client.call ~headers ~body ${method} uri >>= fun (resp, body) ->`,
    `${I}Printf.printf "%d\\n" (Code.code_of_status (Response.status resp));`,
    `${I}body |> Cohttp_lwt.Body.to_string >|= fun body -> body`,
    '',
    'let () =',
    `${I}let respBody = Lwt_main.run reqBody in`,
    `${I}print_endline respBody`,
  ])
}
