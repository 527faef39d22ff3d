// Code generators for Rust: reqwest.
import { quoteC } from './quoting'
import { filePartType, joinLines, sentHeaders, when, type Generator } from './snippets'

/** Rust with reqwest. */
export const generateRust: Generator = (input, o) => {
  const q = quoteC
  const I = o.indent
  const II = I + I
  const parts = input.parts.length > 0
  const features = ['blocking', ...when(parts, ['multipart'])]
  const builder = [
    o.includeOptions && !o.followRedirects && '.redirect(reqwest::redirect::Policy::none())',
    o.includeOptions && o.insecure && '.danger_accept_invalid_certs(true)',
    o.includeOptions && o.timeoutMs > 0 && `.timeout(std::time::Duration::from_millis(${o.timeoutMs}))`,
    '.build()?;',
  ]
    .filter((x): x is string => typeof x === 'string')
    .map((line) => II + line)
  const form = input.parts.map((p) => II + (p.isFile ? `.part(${q(p.name)}, reqwest::blocking::multipart::Part::file(${q(p.value)})?.mime_str(${q(filePartType(p))})?)` : `.text(${q(p.name)}, ${q(p.value)})`))
  if (form.length) form[form.length - 1] += ';'
  let body: string | false = false
  if (parts) body = `${II}.multipart(form)`
  else if (input.text !== null) body = `${II}.body(${q(input.text)})`
  else if (input.file !== null) body = `${II}.body(std::fs::read(${q(input.file)})?)`
  return joinLines([
    `// Cargo.toml: reqwest = { version = ${q('0.12')}, features = [${features.map(q).join(', ')}] }`,
    '',
    'fn main() -> Result<(), Box<dyn std::error::Error>> {',
    `${I}let client = reqwest::blocking::Client::builder()`,
    ...builder,
    ...when(parts, [`${I}let form = reqwest::blocking::multipart::Form::new()`, ...form]),
    `${I}let response = client`,
    `${II}.request(reqwest::Method::from_bytes(b${q(input.method)})?, ${q(input.url)})`,
    ...sentHeaders(input).map(([name, value]) => `${II}.header(${q(name)}, ${q(value)})`),
    body,
    `${II}.send()?;`,
    '',
    `${I}println!(${q('{}')}, response.status());`,
    `${I}println!(${q('{}')}, response.text()?);`,
    `${I}Ok(())`,
    '}',
  ])
}
