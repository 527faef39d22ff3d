import { CompletionContext } from '@codemirror/autocomplete'
import { EditorState } from '@codemirror/state'
import { describe, expect, it } from 'vitest'
import { dynamicVariables } from '../../model/variables'
import { editorLanguage } from './languages'
import { singleLine } from './url-line'
import { oneLine } from './url-text'
import { completionText, referencePattern, referencePieces, secretMask, variableInfo, variableOptions, type VariableContext } from './variable-info'
import { variableCompletionSource } from './variable-marks'

const context: VariableContext = {
  vars: new Map([
    ['baseUrl', 'https://api.example.test/v1'],
    ['token', 's3cr3t-value'],
    ['long', 'x'.repeat(60)],
  ]),
  secrets: new Set(['token']),
}

describe('variable references', () => {
  it.each([
    ['baseUrl', true, 'baseUrl = https://api.example.test/v1'],
    ['token', true, 'token = ••••••'],
    ['$uuid', true, '$uuid: Random UUID v4'],
    ['nope', false, 'Undefined variable: nope'],
    ['', false, 'Undefined variable: '],
  ])('%j is ok=%s with the title %j', (name, ok, title) => {
    expect(variableInfo(name, context)).toEqual({ ok, title })
  })

  it('finds references by the trimmed name and not across braces', () => {
    const names = (text: string) => [...text.matchAll(referencePattern)].map((m) => m[1].trim())
    expect(names('{{ baseUrl }}/x/{{token}}')).toEqual(['baseUrl', 'token'])
    expect(names('{{a{b}}')).toEqual([])
    expect(names('{{}}')).toEqual([])
  })

  it('cuts a text into plain pieces and marked references that join back to it', () => {
    const cases: [string, unknown[]][] = [
      ['', [{ text: '' }]],
      ['https://a.test/', [{ text: 'https://a.test/' }]],
      [
        '{{ baseUrl }}/x/{{nope}}?t={{token}}',
        [
          { text: '{{ baseUrl }}', ok: true, title: 'baseUrl = https://api.example.test/v1' },
          { text: '/x/' },
          { text: '{{nope}}', ok: false, title: 'Undefined variable: nope' },
          { text: '?t=' },
          { text: '{{token}}', ok: true, title: 'token = ••••••' },
        ],
      ],
      ['{{a{b}} {{}}', [{ text: '{{a{b}} {{}}' }]],
    ]
    for (const [text, pieces] of cases) {
      expect(referencePieces(text, context)).toEqual(pieces)
      expect(referencePieces(text, context).map((p) => p.text).join('')).toBe(text)
    }
  })

  it('lists the variables in map order, then the dynamic ones, never showing a secret', () => {
    const options = variableOptions(context)
    expect(options.slice(0, 3)).toEqual([
      { label: 'baseUrl', detail: 'https://api.example.test/v1', type: 'variable' },
      { label: 'token', detail: secretMask, type: 'variable' },
      { label: 'long', detail: 'x'.repeat(40), type: 'variable' },
    ])
    expect(options.slice(3).map((o) => [o.label, o.detail, o.type])).toEqual(dynamicVariables.map((d) => [d.name, d.description, 'function']))
    expect(JSON.stringify(options)).not.toContain('s3cr3t')
  })

  it.each([
    ['{{', 2],
    ['{{ba', 2],
    ['x {{  $ran', 6],
    ['{{a.b-c_d', 2],
  ])('offers completion after %j, replacing from %i', (doc, from) => {
    const state = EditorState.create({ doc })
    const result = variableCompletionSource(context)(new CompletionContext(state, doc.length, false))
    expect(result?.from).toBe(from)
    expect(result?.options.map((o) => o.label)).toContain('token')
  })

  it.each(['{', 'ba', '{{a}} b', '{{a b'])('offers nothing after %j', (doc) => {
    const state = EditorState.create({ doc })
    expect(variableCompletionSource(context)(new CompletionContext(state, doc.length, false))).toBeNull()
  })

  it('adds the closing braces only when they do not follow', () => {
    expect(completionText('token', '')).toBe('token}}')
    expect(completionText('token', '}}/x')).toBe('token')
    expect(completionText('token', '} ')).toBe('token}}')
  })
})

describe('one-line URL text', () => {
  it('turns each line break and the white space around it into one space', () => {
    expect(oneLine('https://a.test/x  \r\n   ?q=1\n\n#h')).toBe('https://a.test/x ?q=1 #h')
  })

  it('flattens a change that leaves two lines, in the same transaction', () => {
    const state = EditorState.create({ doc: 'https://a.test/', extensions: [singleLine] })
    const tr = state.update({ changes: { from: 15, insert: 'path\n  ?q=1' }, selection: { anchor: 26 } })
    expect(tr.state.doc.toString()).toBe('https://a.test/path ?q=1')
    expect(tr.state.selection.main.head).toBe(24)
    expect(state.update({ changes: { from: 0, insert: 'x' } }).state.doc.toString()).toBe('xhttps://a.test/')
  })
})

describe('editorLanguage', () => {
  it('loads the four languages once each and nothing for other names', async () => {
    for (const name of ['json', 'xml', 'html', 'javascript']) {
      const support = await editorLanguage(name)
      expect(support?.language.name, name).toBeTruthy()
      expect(editorLanguage(name)).toBe(editorLanguage(name))
    }
    expect(editorLanguage('text')).toBeUndefined()
    expect(editorLanguage('toString')).toBeUndefined()
  })
})
