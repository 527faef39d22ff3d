// What a sandbox worker does while it waits for its phase (the script host starts workers ahead
// of their phases): it runs a phase of its own, a fixed script over a fixed context, so that the
// code a phase runs has been compiled and the assertion library evaluated before the page's
// phase arrives. Nothing of a user's reaches it, and it leaves nothing a script can see: its
// state is the phase's own, thrown away, and it posts nothing.
import type { ScriptContext } from '../scripts/records'
import { runPhase, ScriptRequests } from './phase'

const context: ScriptContext = {
  phase: 'post',
  info: { requestName: 'warm-up', requestId: 'warm-up', iteration: 0, iterationCount: 1 },
  vars: { globals: {}, collection: {}, environment: {}, environmentName: '', data: {}, local: {} },
  request: {
    method: 'GET',
    url: 'http://127.0.0.1/?a=1',
    headers: [{ key: 'Accept', value: '*/*' }],
    body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } },
  },
  response: { code: 200, status: 'OK', headers: [['Content-Type', 'application/json']], body: '{"a":1}', responseTime: 1, responseSize: 7 },
}

// The calls most scripts make: variables read and written, a test with response assertions.
const script = `
pm.variables.set('a', pm.variables.get('b') ?? pm.environment.get('c') ?? pm.collectionVariables.get('d'))
pm.test('warm-up', () => {
  pm.response.to.have.status(200)
  pm.expect(pm.response.json()).to.be.an('object')
})`

/** Runs the warm-up phase; resolves when it has finished, whatever happened in it. */
export async function warmUp(): Promise<void> {
  try {
    await runPhase([{ source: 'warm-up', code: script }], context, new ScriptRequests(() => {}), () => {})
  } catch {
    // A warm-up that fails only leaves the page's phase to compile what it needs itself.
  }
}
