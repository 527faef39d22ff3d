// Code generators for Go: net/http.
import { quoteC } from './quoting'
import { fileBaseName, filePartType, joinLines, sentHeaders, type Generator } from './snippets'

/** A name inside the double quotes of a Content-Disposition, escaped as Go's multipart writer does. */
const goQuoted = (s: string) => s.replace(/[\\"]/g, '\\$&')

/** Go with net/http. */
export const generateGo: Generator = (input, o) => {
  const q = quoteC
  const T = '\t'
  const parts = input.parts.length > 0
  const imports = new Set(['fmt', 'io', 'net/http'])
  if (parts) {
    imports.add('bytes').add('mime/multipart')
    if (input.parts.some((p) => p.isFile)) imports.add('os').add('net/textproto')
  }
  if (input.text !== null) imports.add('strings')
  if (input.file !== null) imports.add('os')
  if (o.includeOptions && o.timeoutMs > 0) imports.add('time')
  if (o.includeOptions && o.insecure) imports.add('crypto/tls')

  const setup: string[] = []
  if (parts) {
    setup.push(`${T}payload := &bytes.Buffer{}`, `${T}writer := multipart.NewWriter(payload)`)
    for (const p of input.parts) {
      if (p.isFile)
        setup.push(
          `${T}{`,
          `${T}${T}file, _ := os.Open(${q(p.value)})`,
          `${T}${T}defer file.Close()`,
          // CreateFormFile would label every file application/octet-stream.
          `${T}${T}part, _ := writer.CreatePart(textproto.MIMEHeader{`,
          `${T}${T}${T}"Content-Disposition": {${q(`form-data; name="${goQuoted(p.name)}"; filename="${goQuoted(fileBaseName(p.value))}"`)}},`,
          `${T}${T}${T}"Content-Type": {${q(filePartType(p))}},`,
          `${T}${T}})`,
          `${T}${T}io.Copy(part, file)`,
          `${T}}`,
        )
      else setup.push(`${T}writer.WriteField(${q(p.name)}, ${q(p.value)})`)
    }
    setup.push(`${T}writer.Close()`)
  } else if (input.text !== null) setup.push(`${T}payload := strings.NewReader(${q(input.text)})`)
  else if (input.file !== null) setup.push(`${T}payload, _ := os.Open(${q(input.file)})`, `${T}defer payload.Close()`)
  const hasBody = setup.length > 0
  const errorCheck = [`${T}if err != nil {`, `${T}${T}panic(err)`, `${T}}`]

  return joinLines([
    'package main',
    '',
    'import (',
    ...[...imports].map(q).sort().map((entry) => T + entry),
    ')',
    '',
    'func main() {',
    ...setup,
    `${T}req, err := http.NewRequest(${q(input.method)}, ${q(input.url)}, ${hasBody ? 'payload' : 'nil'})`,
    ...errorCheck,
    ...sentHeaders(input).map(([name, value]) => `${T}req.Header.Add(${q(name)}, ${q(value)})`),
    parts && `${T}req.Header.Set(${q('Content-Type')}, writer.FormDataContentType())`,
    '',
    `${T}client := &http.Client{`,
    o.includeOptions && o.timeoutMs > 0 && `${T}${T}Timeout: ${o.timeoutMs} * time.Millisecond,`,
    o.includeOptions &&
      !o.followRedirects &&
      `${T}${T}CheckRedirect: func(req *http.Request, via []*http.Request) error { return http.ErrUseLastResponse },`,
    o.includeOptions && o.insecure && `${T}${T}Transport: &http.Transport{TLSClientConfig: &tls.Config{InsecureSkipVerify: true}},`,
    `${T}}`,
    `${T}res, err := client.Do(req)`,
    ...errorCheck,
    `${T}defer res.Body.Close()`,
    '',
    `${T}data, _ := io.ReadAll(res.Body)`,
    `${T}fmt.Println(res.Status)`,
    `${T}fmt.Println(string(data))`,
    '}',
  ])
}
