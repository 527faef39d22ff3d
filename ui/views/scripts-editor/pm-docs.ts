// What the completion of the scripts editor knows of the script API: each member of `pm` with
// either its own members or a one-line doc text, in the order the completion lists them.

/** A member: a doc text, or a subtree of further members. */
export type PmDocNode = string | PmDocTree
/** Members by name, in listing order. */
export interface PmDocTree {
  readonly [member: string]: PmDocNode
}

/** The members every variable scope has, for a noun such as "global variable". */
function scopeMembers(noun: string): PmDocTree {
  return {
    get: `get(name) — read a ${noun}`,
    set: `set(name, value) — write a ${noun}`,
    unset: `unset(name) — remove a ${noun}`,
    has: `has(name) — whether the ${noun} exists`,
    toObject: 'toObject() — all values as an object',
    clear: 'clear() — remove all',
    replaceIn: 'replaceIn(text) — substitute {{variables}}',
  }
}

/** The members every property list (headers, query, cookies…) has, for a noun such as "header". */
function listMembers(noun: string): PmDocTree {
  return {
    get: `get(key) — a ${noun}'s value`,
    has: `has(key, value?) — whether a ${noun} is present`,
    add: `add({ key, value }) — add a ${noun}`,
    upsert: `upsert({ key, value }) — add or replace a ${noun}`,
    remove: `remove(key) — remove a ${noun}`,
    toObject: 'toObject() — as an object',
    all: 'all() — as an array',
    each: 'each(fn)',
    count: 'count()',
  }
}

/** The members of `pm` (scripts may also call it `insomnia`). */
export const pmApiDocs: PmDocTree = {
  environment: { ...scopeMembers('variable in the active environment'), name: 'the active environment’s name' },
  globals: scopeMembers('global variable'),
  collectionVariables: scopeMembers('collection variable'),
  variables: {
    get: 'get(name) — highest-precedence value from any scope',
    set: 'set(name, value) — a local variable for this run',
    has: 'has(name)',
    unset: 'unset(name)',
    toObject: 'toObject()',
    replaceIn: 'replaceIn(text)',
  },
  iterationData: {
    get: 'get(name) — a value from the data file row',
    has: 'has(name)',
    toObject: 'toObject()',
  },
  request: {
    url: {
      toString: 'toString()',
      update: 'update(url)',
      getHost: 'getHost()',
      getPath: 'getPath()',
      getQueryString: 'getQueryString()',
      query: listMembers('query parameter'),
      addQueryParams: 'addQueryParams(params)',
      removeQueryParams: 'removeQueryParams(keys)',
    },
    method: 'the HTTP method',
    headers: listMembers('header'),
    body: {
      raw: 'the raw body text',
      mode: 'raw, urlencoded, graphql…',
      update: 'update(textOrObject)',
      urlencoded: listMembers('form field'),
    },
    addHeader: 'addHeader({ key, value })',
    upsertHeader: 'upsertHeader({ key, value })',
    removeHeader: 'removeHeader(key)',
  },
  response: {
    code: 'status code, e.g. 200',
    status: 'status text, e.g. OK',
    responseTime: 'milliseconds',
    responseSize: 'bytes',
    headers: listMembers('header'),
    cookies: listMembers('cookie'),
    json: 'json() — the body parsed as JSON',
    text: 'text() — the body as text',
    to: {
      have: {
        status: 'status(code)',
        header: 'header(name, value?)',
        body: 'body(text?)',
        jsonBody: 'jsonBody(path?, value?)',
        responseTime: 'responseTime(maxMs)',
      },
      be: {
        ok: '2xx',
        success: '2xx',
        json: 'JSON content type',
        clientError: '4xx',
        serverError: '5xx',
        notFound: '404',
        unauthorized: '401',
        forbidden: '403',
      },
      not: 'negate',
    },
  },
  test: 'test(name, fn) — a named test',
  expect: 'expect(value) — a Chai assertion',
  sendRequest: 'sendRequest(request, callback?) — send another request',
  execution: {
    setNextRequest: 'setNextRequest(name | null) — Collection Zembra: what runs next',
    skipRequest: 'skipRequest() — don’t send this request',
  },
  info: {
    requestName: 'this request’s name',
    requestId: 'this request’s id',
    iteration: 'current iteration (from 0)',
    iterationCount: 'total iterations',
    eventName: 'prerequest or test',
  },
  cookies: listMembers('response cookie'),
  require: "require('crypto-js' | 'lodash' | 'chai' | 'uuid')",
}
