// Stand-in until the response viewer's test results land: a labelled placeholder with the
// same props.
import type { ScriptLog, TestResult } from '../../send/script-host'

export interface TestResultsProps {
  scripts: { tests: TestResult[]; logs: ScriptLog[]; preError?: string; postError?: string }
}

export function TestResults({ scripts }: TestResultsProps) {
  return (
    <div className="test-results stand-in" data-tests={scripts.tests.length} data-logs={scripts.logs.length}>
      Test results
    </div>
  )
}

export default TestResults
