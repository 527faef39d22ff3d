// The run forms' rules, checked on the input schemas of the MCP reference server
// (@modelcontextprotocol/server-everything, MIT), which a real client lists and then calls
// with the values the forms produce.
import { fileURLToPath } from 'node:url'
import { Client } from '@modelcontextprotocol/sdk/client/index.js'
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { JsonValue } from '../api/wire'
import {
  enumChoices,
  fieldControl,
  missingRequired,
  nestedValue,
  numberValue,
  orderedProperties,
  prettyJsonText,
  promptSchema,
  resolveDeep,
  schemaType,
  simpleArrayValue,
  typeLabel,
  withMember,
  type FormValue,
  type Schema,
} from './schema'

const everything = fileURLToPath(new URL('../../node_modules/@modelcontextprotocol/server-everything/dist/index.js', import.meta.url))

describe('forms of the reference server', () => {
  let client: Client
  let tools: Array<{ name: string; inputSchema: Schema }>

  beforeAll(async () => {
    client = new Client({ name: 'form-test', version: '1' })
    await client.connect(new StdioClientTransport({ command: process.execPath, args: [everything, 'stdio'], stderr: 'ignore' }))
    tools = (await client.listTools()).tools as typeof tools
    // Starting Node and the server is slow on a loaded machine; this only bounds a hang.
  }, 60000)
  afterAll(async () => {
    await client?.close()
  })

  const fields = (tool: string) => {
    const schema = tools.find((t) => t.name === tool)!.inputSchema
    return orderedProperties(schema).map(([name, s, required]) => `${name}${required ? '*' : ''}:${typeLabel(s)}:${fieldControl(name, s)}`)
  }

  it.each([
    ['echo', ['message*:string:text']],
    ['get-sum', ['a*:number:number', 'b*:number:number']],
    ['get-annotated-message', ['messageType*:string:enum', 'includeImage:boolean:boolean']],
    ['get-resource-reference', ['resourceType:string:enum', 'resourceId:number:number']],
    ['get-structured-content', ['location*:string:enum']],
    ['simulate-research-query', ['topic*:string:text', 'ambiguous:boolean:boolean']],
    ['get-tiny-image', []],
  ])('%s gets the fields %j', (tool, expected) => {
    expect(fields(tool)).toEqual(expected)
  })

  it('calls the server with the values the controls produce', async () => {
    let sum: FormValue = {}
    sum = withMember(sum, 'a', numberValue('2'))
    sum = withMember(sum, 'b', numberValue('3.5'))
    const added = await client.callTool({ name: 'get-sum', arguments: sum })
    expect(JSON.stringify(added.content)).toContain('5.5')

    const echo = tools.find((t) => t.name === 'echo')!.inputSchema
    expect(missingRequired(echo, {})).toEqual(['message'])
    const vars = new Map([['who', 'world']])
    const args = resolveDeep({ message: 'hello {{who}}' }, vars) as FormValue
    const echoed = await client.callTool({ name: 'echo', arguments: args })
    expect(echoed.content).toEqual([{ type: 'text', text: 'Echo: hello world' }])

    const structured = tools.find((t) => t.name === 'get-structured-content')!.inputSchema
    const city = enumChoices(orderedProperties(structured)[0][1]).find((c) => c.label === 'Chicago')!
    const weather = await client.callTool({ name: 'get-structured-content', arguments: { location: city.value } })
    expect(weather.structuredContent).toBeTruthy()
  })
})

describe('schema rules', () => {
  it.each<[Schema, string]>([
    [{ type: ['string', 'null'] }, 'string'],
    [{ type: ['null', 'integer'] }, 'integer'],
    [{ enum: ['a'] }, 'string'],
    [{ properties: {} }, 'object'],
    [{ anyOf: [{ type: 'null' }, { type: 'boolean' }] }, 'boolean'],
    [{ oneOf: [{ type: 'number' }] }, 'number'],
    [{}, 'any'],
  ])('%j edits as %s', (schema, type) => expect(schemaType(schema)).toBe(type))

  it('picks controls by the first matching rule', () => {
    expect(fieldControl('x', { type: ['string', 'null'] })).toBe('text')
    expect(fieldControl('sqlQuery', { type: 'string' })).toBe('textarea')
    expect(fieldControl('x', { type: 'string', description: 'd'.repeat(81) })).toBe('textarea')
    expect(fieldControl('ids', { type: 'array', items: { type: 'integer' } })).toBe('lines')
    expect(fieldControl('objs', { type: 'array', items: { type: 'object' } })).toBe('json')
    expect(fieldControl('n', { type: 'object', properties: { a: { type: 'string' } } })).toBe('nested')
    expect(fieldControl('free', { type: 'object' })).toBe('json')
    expect(fieldControl('level', { type: 'integer', enum: [1, 2] })).toBe('enum')
  })

  it('keeps a numeric enum a number', () => {
    expect(enumChoices({ enum: [1, 2, 'x'] })).toEqual([
      { id: '1', label: '1', value: 1 },
      { id: '2', label: '2', value: 2 },
      { id: '"x"', label: 'x', value: 'x' },
    ])
  })

  it('reads simple array lines: blanks dropped, numbers for numeric items, nothing unsets', () => {
    expect(simpleArrayValue({ type: 'array', items: { type: 'integer' } }, '1\n\n2')).toEqual([1, 2])
    expect(simpleArrayValue({ type: 'array', items: { type: 'string' } }, ' a \n\n b')).toEqual([' a ', ' b'])
    expect(simpleArrayValue({ type: 'array', items: { type: 'string' } }, '\n  \n')).toBeUndefined()
  })

  it('drops a nested object when its last field is cleared', () => {
    let outer: FormValue = { keep: 1, nested: { a: 'x' } }
    const inner = withMember(outer.nested as FormValue, 'a', undefined)
    outer = withMember(outer, 'nested', nestedValue(inner))
    expect(outer).toEqual({ keep: 1 })
  })

  it('resolves texts deeply, never numbers', () => {
    const vars = new Map([['v', '7']])
    const value: JsonValue = { a: '{{v}}', n: 7, list: ['{{v}}', true, null], deep: { s: 'x{{v}}' } }
    expect(resolveDeep(value, vars)).toEqual({ a: '7', n: 7, list: ['7', true, null], deep: { s: 'x7' } })
  })

  it('indents JSON texts and leaves others', () => {
    expect(prettyJsonText('{"a":1}')).toBe('{\n  "a": 1\n}')
    expect(prettyJsonText('{not json')).toBe('{not json')
    expect(prettyJsonText('plain')).toBe('plain')
  })

  it('makes a prompt form with its required arguments first', () => {
    const schema = promptSchema([{ name: 'state' }, { name: 'city', description: 'Name of the city', required: true }])
    expect(orderedProperties(schema).map(([n, , r]) => [n, r])).toEqual([['city', true], ['state', false]])
    expect(missingRequired(schema, { city: '' })).toEqual(['city'])
  })
})
