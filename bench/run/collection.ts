// The benchmark's collection, as a Postman v2.1 document: five GET requests to the loopback
// server, with scripts as asked. `id` comes from the data row; without a data file it is a
// dynamic variable instead.
export type ScriptKind = 'none' | 'each' | 'one'

const preScript = ["pm.variables.set('seen', pm.variables.get('id'))"]
const testScript = ["pm.test('ok', () => pm.response.to.have.status(200))"]

function eventsOf(scripts: ScriptKind, i: number) {
  if (scripts === 'none') return []
  if (scripts === 'one') return i === 4 ? [{ listen: 'test', script: { type: 'text/javascript', exec: testScript } }] : []
  return [
    { listen: 'prerequest', script: { type: 'text/javascript', exec: preScript } },
    { listen: 'test', script: { type: 'text/javascript', exec: testScript } },
  ]
}

export function benchCollection(base: string, scripts: ScriptKind, withData = true) {
  return {
    info: { name: 'Bench', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    variable: [{ key: 'base', value: base }],
    item: ['one', 'two', 'three', 'four', 'five'].map((name, i) => ({
      name,
      event: eventsOf(scripts, i),
      request: { method: 'GET', url: `{{base}}/${name}?id=${withData ? '{{id}}' : '{{$randomInt}}'}` },
    })),
  }
}
