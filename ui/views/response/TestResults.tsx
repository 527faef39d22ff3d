// The results of a send's tests and the output of its scripts.
import { testCounts, type ScriptsView } from '../../response/viewer-texts'

/** Properties of `TestResults`. */
export interface TestResultsProps {
  scripts: ScriptsView
}

/** Script errors, the test summary and rows, and the scripts' log lines. */
export function TestResults({ scripts }: TestResultsProps) {
  const { tests, logs, preError, postError } = scripts
  const c = testCounts(tests)
  return (
    <div className="test-results">
      {preError ? <div className="script-error">Pre-request script error: {preError}</div> : null}
      {postError ? <div className="script-error">Test script error: {postError}</div> : null}
      {tests.length > 0 ? (
        <>
          <div className="test-summary">
            <span className={c.failed > 0 ? 'fail' : undefined}>
              {c.ranPassed}/{c.ran} passed
            </span>
            {c.failed > 0 ? <span className="fail">{c.failed} failed</span> : null}
            {c.skipped > 0 ? <span className="muted">{c.skipped} skipped</span> : null}
          </div>
          <ul className="test-list">
            {tests.map((t, i) => {
              const state = t.skipped ? 'skip' : t.passed ? 'pass' : 'fail'
              return (
                <li key={i} className={`test-row ${state}`}>
                  <span className={`test-badge ${state}`}>{state.toUpperCase()}</span>
                  <span className="test-name">{t.name}</span>
                  {t.error ? <code className="test-error">{t.error}</code> : null}
                </li>
              )
            })}
          </ul>
        </>
      ) : !preError && !postError ? (
        <div className="muted">No tests ran. Add them in the request’s Scripts tab with pm.test().</div>
      ) : null}
      {logs.length > 0 ? (
        <>
          <h4 className="script-output-title">Script output</h4>
          <div className="script-logs">
            {logs.map((l, i) => (
              <div key={i} className={`script-log lvl-${l.level}`} title={`${l.phase === 'pre' ? 'Pre-request' : 'Post-response'} · ${l.source}`}>
                {l.text}
              </div>
            ))}
          </div>
        </>
      ) : null}
    </div>
  )
}
