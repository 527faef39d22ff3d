import { describe, expect, it } from 'vitest'
import type { TraceEvent } from '../../api/wire'
import type { ConsoleEntry } from '../../send/console-entry'
import { textResponse } from '../../testing/fake-script-host'
import { consoleCountText, formatBodyText, formatClock, sentHeaders, shownEntries, traceEventClass, traceEventIcon } from './console-text'

const entry = (id: string, extra: Partial<ConsoleEntry> = {}): ConsoleEntry => ({
  id,
  tabId: '',
  name: id,
  method: 'GET',
  url: `http://h.test/${id}`,
  startedAt: 0,
  state: 'done',
  request: { headers: [['X-Prepared', '1']], bodyMode: 'none', body: null, curl: '' },
  variables: [],
  events: [],
  ...extra,
})

describe('which entries the console shows', () => {
  const list = [
    entry('ok', { response: textResponse(200) }),
    entry('missing', { response: textResponse(404) }),
    entry('broken', { state: 'error', error: 'refused' }),
    entry('server', { method: 'POST', response: textResponse(500) }),
    entry('run', { state: 'running', name: 'Run › list-500' }),
  ]
  it.each([
    [true, '', ['missing', 'broken', 'server']],
    [false, '500', ['server', 'run']],
    [false, 'post', ['server']],
    [false, ' H.TEST/OK ', ['ok']],
    [true, '404', ['missing']],
    [false, 'nothing', []],
  ])('errors only %s, filter %j', (errorsOnly, filter, ids) => {
    expect(shownEntries(list, errorsOnly, filter).map((e) => e.id)).toEqual(ids)
  })

  it('counts requests and running ones', () => {
    expect(consoleCountText(list)).toBe('5 requests · 1 running')
    expect(consoleCountText([list[0]])).toBe('1 request')
  })
})

describe('bodies for reading', () => {
  it.each([
    ['{"a":[1,2]}', 'text/plain', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['{"id":12345678901234567890}', 'application/json', '{\n  "id": 12345678901234567890\n}'],
    ['{not json', 'application/json', '{not json'],
    ['<a><b>x</b></a>', 'application/xml', '<a>\n  <b>x</b>\n</a>'],
    ['<!DOCTYPE html><html><body><p>hi</p></body></html>', '', '<!DOCTYPE html>\n<html>\n  <body>\n    <p>hi</p>\n  </body>\n</html>'],
    ['plain words', 'text/plain', 'plain words'],
  ])('%j as %j', (text, type, out) => {
    expect(formatBodyText(text, type, 2)).toBe(out)
  })
})

describe('event lines', () => {
  const ev = (kind: string, data: TraceEvent['data'] = null): TraceEvent => ({ id: 'x', tMs: 0, kind, message: '', data })
  it.each([
    [ev('send'), '→', 'ev ev-send'],
    [ev('script'), '›', 'ev ev-script lvl-log'],
    [ev('script', { level: 'warn' }), '›', 'ev ev-script lvl-warn'],
    [ev('test', { name: 't', passed: true }), '✓', 'ev ev-test pass'],
    [ev('test', { name: 't', passed: false, error: 'no' }), '✕', 'ev ev-test fail'],
    [ev('test', { name: 't', passed: false, skipped: true }), '✓', 'ev ev-test skip'],
    [ev('mcp-message'), '•', 'ev ev-mcp-message'],
  ])('%j', (event, icon, cls) => {
    expect([traceEventIcon(event), traceEventClass(event)]).toEqual([icon, cls])
  })

  it('shows the headers the engine sent when the send event has them', () => {
    expect(sentHeaders(entry('a'))).toEqual([['X-Prepared', '1']])
    const sent = entry('b', { events: [{ id: 'b', tMs: 1, kind: 'send', message: '', data: { headers: [['User-Agent', 'z']] } }] })
    expect(sentHeaders(sent)).toEqual([['User-Agent', 'z']])
  })

  it('writes the clock as HH:MM:SS.mmm in local time', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5, 6).getTime()
    expect(formatClock(at)).toBe('03:04:05.006')
  })
})
