// The script host's calls in one place: the phase's context (context.ts), running a phase in
// the sandbox worker (host.ts) and what outlives a phase (write-back.ts).
export { activeGlobalEnvironment, collectScripts, emptyResult, noChanges, noScopeChanges, scriptVariables, toScriptRequest, toScriptResponse } from './context'
export { createScriptHost, scriptSendArgument, type PageScriptHost, type SandboxWorker, type SandboxWorkerFactory, type ScriptHostDeps } from './host'
export { scriptTimeoutMs } from './records'
export { applyChangesToRows, environmentChangesDropped, fromScriptRequest, hasChanges, isEmptyChange, writeBackChanges } from './write-back'
