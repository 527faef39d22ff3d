// What a sandbox worker does while it waits for its phase (the script host starts workers ahead
// of their phases): it runs a phase of its own, a fixed script over a fixed context, so that the
// code a phase runs has been compiled before the page's phase arrives. Nothing of a user's
// reaches it, and it leaves nothing a script can see: its state is the phase's own, thrown away,
// and it posts nothing.
//
// The warm-up follows the phase the worker was started for. Before a test phase it evaluates the
// assertion library, which most test scripts use; before a pre-request phase, which seldom
// asserts anything, it does not: evaluating that library is most of what a warm-up costs, and
// a run keeps every core busy starting workers. A phase that needs what its warm-up skipped
// loads it itself, as a worker taken at once does.
import type { ScriptPhase } from '../send/script-host'
import type { ScriptContext } from '../scripts/records'
import { runPhase, ScriptRequests } from './phase'

/** The phase a worker was started for, from its name ("… pre" or "… post"); a worker named
 * otherwise prepares for a test phase. */
export const expectedPhase = (name: unknown): ScriptPhase => (typeof name === 'string' && name.endsWith(' pre') ? 'pre' : 'post')

const base: Omit<ScriptContext, 'phase'> = {
  info: { requestName: 'warm-up', requestId: 'warm-up', iteration: 0, iterationCount: 1 },
  vars: { globals: {}, collection: {}, environment: {}, environmentName: '', data: {}, local: {} },
  request: {
    method: 'GET',
    url: 'http://127.0.0.1/?a=1',
    headers: [{ key: 'Accept', value: '*/*' }],
    body: { mode: 'none', raw: '', urlencoded: [], graphql: { query: '', variables: '' } },
  },
}
const preContext: ScriptContext = { ...base, phase: 'pre' }
const postContext: ScriptContext = {
  ...base,
  phase: 'post',
  response: { code: 200, status: 'OK', headers: [['Content-Type', 'application/json']], body: '{"a":1}', responseTime: 1, responseSize: 7 },
}

// The calls most scripts make: variables read and written, and in a test phase a test with
// response assertions.
const variables = `
pm.variables.set('a', pm.variables.get('b') ?? pm.environment.get('c') ?? pm.collectionVariables.get('d'))`
const test = `
pm.test('warm-up', () => {
  pm.response.to.have.status(200)
  pm.expect(pm.response.json()).to.be.an('object')
})`

/** Runs the warm-up phase for a worker started for `phase`; resolves when it has finished,
 * whatever happened in it. */
export async function warmUp(phase: ScriptPhase = 'post'): Promise<void> {
  const [ctx, code] = phase === 'pre' ? [preContext, variables] : [postContext, variables + test]
  try {
    await runPhase([{ source: 'warm-up', code }], ctx, new ScriptRequests(() => {}), () => {})
  } catch {
    // A warm-up that fails only leaves the page's phase to compile what it needs itself.
  }
}
