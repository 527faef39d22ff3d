// Ready-made script texts the scripts editor inserts, and how one is appended to a script.

/** The phase a script runs in. */
export type ScriptPhase = 'pre' | 'post'

/** A snippet: its label, the phase it is offered in ("both" for either) and its text. */
export interface ScriptSnippet {
  label: string
  phase: ScriptPhase | 'both'
  text: string
}

const lines = (...l: string[]) => l.join('\n')

/** The snippets, in the order they are listed. */
export const scriptSnippets: readonly ScriptSnippet[] = [
  {
    label: 'Status code is 200',
    phase: 'post',
    text: lines("pm.test('Status code is 200', () => {", '  pm.response.to.have.status(200);', '});'),
  },
  {
    label: 'Response time is below 500 ms',
    phase: 'post',
    text: lines(
      "pm.test('Response time is below 500 ms', () => {",
      '  pm.expect(pm.response.responseTime).to.be.below(500);',
      '});',
    ),
  },
  {
    label: 'Body contains a string',
    phase: 'post',
    text: lines(
      "pm.test('Body contains a string', () => {",
      "  pm.expect(pm.response.text()).to.include('string_you_want_to_search');",
      '});',
    ),
  },
  {
    label: 'JSON value check',
    phase: 'post',
    text: lines(
      "pm.test('JSON value check', () => {",
      '  const json = pm.response.json();',
      '  pm.expect(json.value).to.eql(100);',
      '});',
    ),
  },
  {
    label: 'Content-Type header is present',
    phase: 'post',
    text: lines("pm.test('Content-Type header is present', () => {", "  pm.response.to.have.header('Content-Type');", '});'),
  },
  {
    label: 'Save a value from the response',
    phase: 'post',
    text: lines('const json = pm.response.json();', "pm.environment.set('token', json.token);"),
  },
  {
    label: 'Status code is one of',
    phase: 'post',
    text: lines(
      "pm.test('Successful POST request', () => {",
      '  pm.expect(pm.response.code).to.be.oneOf([200, 201, 202]);',
      '});',
    ),
  },
  { label: 'Set an environment variable', phase: 'both', text: "pm.environment.set('variable_key', 'variable_value');" },
  { label: 'Get an environment variable', phase: 'both', text: "const value = pm.environment.get('variable_key');" },
  { label: 'Set a collection variable', phase: 'both', text: "pm.collectionVariables.set('variable_key', 'variable_value');" },
  { label: 'Set a global variable', phase: 'both', text: "pm.globals.set('variable_key', 'variable_value');" },
  {
    label: 'Send a request',
    phase: 'both',
    text: lines("pm.sendRequest('https://postman-echo.com/get', (err, res) => {", '  console.log(err ? err : res.json());', '});'),
  },
  {
    label: 'Add a header',
    phase: 'pre',
    text: "pm.request.headers.upsert({ key: 'X-Request-Id', value: crypto.randomUUID() });",
  },
  { label: 'Timestamp variable', phase: 'pre', text: "pm.variables.set('timestamp', new Date().toISOString());" },
  {
    label: 'HMAC signature (crypto-js)',
    phase: 'pre',
    text: lines(
      "const body = pm.request.body.raw || '';",
      "const signature = CryptoJS.HmacSHA256(body, pm.environment.get('secret')).toString(CryptoJS.enc.Hex);",
      "pm.request.headers.upsert({ key: 'X-Signature', value: signature });",
    ),
  },
  { label: 'Run a request next (Zembra)', phase: 'both', text: "pm.execution.setNextRequest('Request name');" },
]

/** The snippets offered in a phase, in list order. */
export const snippetsFor = (phase: ScriptPhase): ScriptSnippet[] =>
  scriptSnippets.filter((s) => s.phase === 'both' || s.phase === phase)

/** Whether a script holds anything but white space. */
export const hasScript = (text: string | undefined): boolean => /\S/.test(text ?? '')

/**
 * The script with the snippet appended: after the script's own text without its trailing white
 * space and one blank line, or alone when the script is blank; always ending in one line break.
 */
export function appendSnippet(script: string, snippet: string): string {
  return hasScript(script) ? `${script.trimEnd()}\n\n${snippet}\n` : `${snippet}\n`
}
