import { describe, expect, it } from 'vitest'
import { pmCompletionAt } from './completion'
import { appendSnippet, snippetsFor } from './snippets'
import { initialPhase, scriptsHint } from './ScriptsEditor'

const labels = (before: string) => pmCompletionAt(before)?.options.map((o) => o.label) ?? null
const scopeMembers = ['get', 'set', 'unset', 'has', 'toObject', 'clear', 'replaceIn']
const pmMembers = ['environment', 'globals', 'collectionVariables', 'variables', 'iterationData', 'request', 'response',
  'test', 'expect', 'sendRequest', 'execution', 'info', 'cookies', 'require']

describe('script API completion', () => {
  it.each([
    ['pm.res', pmMembers, 3],
    ['  const x = pm.', pmMembers, 0],
    ['insomnia.environment.', [...scopeMembers, 'name'], 0],
    ['pm.globals.se', scopeMembers, 2],
    ['pm.response.to.be.', ['ok', 'success', 'json', 'clientError', 'serverError', 'notFound', 'unauthorized', 'forbidden'], 0],
    ['foo(pm.request.url.query.', ['get', 'has', 'add', 'upsert', 'remove', 'toObject', 'all', 'each', 'count'], 0],
  ])('after %j offers the members of the place reached', (before, want, wordLength) => {
    expect(labels(before)).toEqual(want)
    expect(pmCompletionAt(before)!.wordLength).toBe(wordLength)
  })

  it.each([
    ['pm.test.', 'a doc text has no members'],
    ['pm.request.method.', 'a property has no members'],
    ['pm.nothing.', 'an unknown member'],
    ['pm.constructor.', 'an inherited name of the tree object'],
    ['pm.toString.', 'an inherited name of the tree object'],
    ['pm', 'no dot yet'],
    ['pm..', 'an empty member in the middle'],
    ['npm.', 'a longer name ending in pm'],
    ['x.pm.', 'pm as a member of something else'],
    ['pm.environment.get(', 'the cursor is past the chain'],
    ['"pm" ', 'not at the cursor'],
  ])('after %j offers nothing (%s)', (before) => expect(pmCompletionAt(before)).toBeNull())

  it('gives namespaces, methods and properties their kind, doc text and detail', () => {
    const at = (before: string, label: string) => pmCompletionAt(before)!.options.find((o) => o.label === label)
    expect(at('pm.', 'request')).toEqual({ label: 'request', type: 'namespace' })
    expect(at('pm.request.', 'method')).toEqual({ label: 'method', type: 'property', info: 'the HTTP method', detail: 'the HTTP method' })
    expect(at('pm.globals.', 'get')).toEqual({
      label: 'get',
      type: 'method',
      info: 'get(name) — read a global variable',
      detail: '(name) read a global variable',
    })
    // A method without a description shows only its brackets.
    expect(at('pm.variables.', 'has')!.detail).toBe('(name)')
    expect(at('pm.request.headers.', 'get')!.info).toBe("get(key) — a header's value")
    expect(at('pm.', 'require')).toMatchObject({ type: 'method', detail: "('crypto-js' | 'lodash' | 'chai' | 'uuid')" })
    expect(at('pm.execution.', 'setNextRequest')!.detail).toBe('(name | null) Collection Zembra: what runs next')
    // "2xx" and "status code, e.g. 200" are properties, not calls.
    expect(at('pm.response.to.be.', 'ok')).toMatchObject({ type: 'property', detail: '2xx' })
    expect(at('pm.response.', 'code')).toMatchObject({ type: 'property', detail: 'status code, e.g. 200' })
  })
})

describe('snippets', () => {
  const labelsOf = (phase: 'pre' | 'post') => snippetsFor(phase).map((s) => s.label)

  it('are offered by phase, in list order', () => {
    expect(labelsOf('pre')).toContain('Add a header')
    expect(labelsOf('post')).not.toContain('Add a header')
    expect(labelsOf('post')).toContain('Status code is 200')
    expect(labelsOf('pre')).not.toContain('Status code is 200')
    for (const phase of ['pre', 'post'] as const) expect(labelsOf(phase)).toContain('Set a global variable')
    expect(labelsOf('pre')[0]).toBe('Set an environment variable')
    expect(labelsOf('post').at(-1)).toBe('Run a request next (Zembra)')
  })

  it.each([
    ['', 'S;\n'],
    [' \n\t\n', 'S;\n'],
    ['a();', 'a();\n\nS;\n'],
    ['a();\n\n\n\n', 'a();\n\nS;\n'],
    ['a();  \n \n\t\n', 'a();\n\nS;\n'],
    ['  a();\n  b();\n', '  a();\n  b();\n\nS;\n'],
  ])('appended to %j gives %j', (script, want) => expect(appendSnippet(script, 'S;')).toBe(want))
})

describe('scripts editor texts', () => {
  it.each([
    [undefined, 'pre'],
    [{}, 'pre'],
    [{ pre: '', post: 'pm.test()' }, 'post'],
    [{ pre: ' \n', post: 'x' }, 'post'],
    [{ pre: 'a', post: 'b' }, 'pre'],
    [{ pre: '', post: '  ' }, 'pre'],
  ])('scripts %j open on %s', (scripts, want) => expect(initialPhase(scripts)).toBe(want))

  it.each([
    ['pre', 'request', 'Runs before the request is sent.'],
    ['post', 'request', 'Runs after the response arrives. Add tests with pm.test().'],
    ['pre', 'folder', 'Runs before the request is sent for every request in this folder.'],
    ['post', 'collection', 'Runs after the response arrives for every request in this collection. Add tests with pm.test().'],
  ] as const)('the hint of %s for a %s', (phase, owner, want) => expect(scriptsHint(phase, owner)).toBe(want))
})
