import { json } from '@codemirror/lang-json'
import { ensureSyntaxTree } from '@codemirror/language'
import { EditorSelection, EditorState } from '@codemirror/state'
import { describe, expect, it } from 'vitest'
import { bracketMatches } from './bracket-marks'

// "|" marks each cursor; the answer lists each match as its two ends ("from-to") and whether
// the pair matches.
const matchesIn = (marked: string, language = true) => {
  const heads: number[] = []
  const doc = marked.replace(/\|/g, (_, at: number) => (heads.push(at - heads.length), ''))
  const state = EditorState.create({
    doc,
    selection: EditorSelection.create(heads.map((h) => EditorSelection.cursor(h))),
    extensions: [EditorState.allowMultipleSelections.of(true), language ? json() : []],
  })
  // A state's first parse stops after a few milliseconds of work, which a loaded machine can
  // spend before the end of even a short text: finish it, and take it into a state of its own.
  ensureSyntaxTree(state, state.doc.length, 5000)
  return bracketMatches(state.update({}).state).map((m) => [m.matched, [m.start, m.end].filter((e) => e).map((e) => `${e!.from}-${e!.to}`)])
}

describe('bracket matches', () => {
  it.each([
    ['after an opening bracket', '{|"a": [1]}', [[true, ['0-1', '9-10']]]],
    ['before an opening bracket, when none is before the cursor', '{"a": |[1]}', [[true, ['6-7', '8-9']]]],
    ['the bracket before the cursor first', '{"a": [1]|}', [[true, ['8-9', '6-7']]]],
    ['after a closing bracket at the end', '{"a": [1]}|', [[true, ['9-10', '0-1']]]],
    ['no bracket next to the cursor', '{"a|": 1}', []],
    ['a bracket without its pair', '[1, |{', [[false, ['4-5']]]],
    ['one match per cursor', '[|1]\n{|}', [[true, ['0-1', '2-3']], [true, ['4-5', '5-6']]]],
  ])('%s', (_, marked, want) => {
    expect(matchesIn(marked)).toEqual(want)
  })

  it('leaves a selection that is not empty unmarked', () => {
    const state = EditorState.create({ doc: '[1]', selection: EditorSelection.single(0, 1), extensions: json() })
    expect(bracketMatches(state)).toEqual([])
  })

  it('pairs brackets in plain text too', () => {
    expect(matchesIn('https://a.test/{{base}|}/x', false)).toEqual([[true, ['21-22', '16-17']]])
  })
})
