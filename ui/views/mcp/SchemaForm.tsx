// The form of a JSON Schema: one control per property, by the rules of `fieldControl`, and a
// JSON mode for the whole value. The form value holds only what was set.
import { useState } from 'react'
import type { JsonValue } from '../../api/wire'
import {
  defaultHint,
  enumChoices,
  fieldControl,
  nestedValue,
  numberValue,
  orderedProperties,
  parseJsonText,
  schemaType,
  simpleArrayValue,
  typeLabel,
  withMember,
  type FormValue,
  type Schema,
} from '../../mcp/schema'

const asForm = (v: JsonValue | undefined): FormValue => (typeof v === 'object' && v !== null && !Array.isArray(v) ? v : {})

export interface JsonValueInputProps {
  value: JsonValue | undefined
  onChange: (v: JsonValue | undefined) => void
  placeholder?: string
}

/** A text area holding one JSON value; text that does not parse is marked and not taken. */
export function JsonValueInput({ value, onChange, placeholder }: JsonValueInputProps) {
  const [text, setText] = useState(() => (value === undefined ? '' : JSON.stringify(value, null, 2)))
  const [bad, setBad] = useState(false)
  return (
    <textarea
      className={bad ? 'mono schema-json bad' : 'mono schema-json'}
      rows={3}
      value={text}
      placeholder={placeholder}
      spellCheck={false}
      onChange={(e) => {
        setText(e.target.value)
        const parsed = parseJsonText(e.target.value)
        setBad(parsed.bad)
        if (!parsed.bad) onChange(parsed.value)
      }}
    />
  )
}

export interface SchemaFieldProps {
  name: string
  schema: Schema
  required: boolean
  value: JsonValue | undefined
  onChange: (v: JsonValue | undefined) => void
}

/** One field: its label line, its control and its hint. */
export function SchemaField({ name, schema, required, value, onChange }: SchemaFieldProps) {
  const control = fieldControl(name, schema)
  const hint = typeof schema.description === 'string' ? schema.description : typeof schema.title === 'string' ? schema.title : null
  const placeholder = defaultHint(schema)
  const type = schemaType(schema)
  let input
  switch (control) {
    case 'enum': {
      const choices = enumChoices(schema)
      input = (
        <select
          aria-label={name}
          value={value === undefined ? '' : JSON.stringify(value)}
          onChange={(e) => onChange(choices.find((c) => c.id === e.target.value)?.value)}
        >
          <option value="">{required ? 'Choose…' : '(not set)'}</option>
          {choices.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      )
      break
    }
    case 'boolean':
      input = (
        <select aria-label={name} value={value === undefined ? '' : String(value)} onChange={(e) => onChange(e.target.value === '' ? undefined : e.target.value === 'true')}>
          <option value="">{schema.default !== undefined ? `(default: ${JSON.stringify(schema.default)})` : '(not set)'}</option>
          <option value="true">true</option>
          <option value="false">false</option>
        </select>
      )
      break
    case 'number':
      input = (
        <NumberField
          name={name}
          value={typeof value === 'number' ? value : undefined}
          step={type === 'integer' ? 1 : 'any'}
          min={typeof schema.minimum === 'number' ? schema.minimum : undefined}
          max={typeof schema.maximum === 'number' ? schema.maximum : undefined}
          placeholder={placeholder}
          onChange={onChange}
        />
      )
      break
    case 'textarea':
      input = <textarea aria-label={name} rows={3} value={typeof value === 'string' ? value : ''} onChange={(e) => onChange(e.target.value === '' ? undefined : e.target.value)} />
      break
    case 'text':
      input = (
        <input
          aria-label={name}
          value={typeof value === 'string' ? value : ''}
          placeholder={placeholder || (typeof schema.format === 'string' ? schema.format : '')}
          onChange={(e) => onChange(e.target.value === '' ? undefined : e.target.value)}
        />
      )
      break
    case 'lines':
      input = <LinesField name={name} schema={schema} value={value} onChange={onChange} />
      break
    case 'nested':
      input = (
        <div className="schema-nested">
          <SchemaProperties schema={schema} value={asForm(value)} onChange={(v) => onChange(nestedValue(v))} />
        </div>
      )
      break
    default:
      input = <JsonValueInput value={value} onChange={onChange} placeholder={type === 'array' ? '[ … ]' : type === 'object' ? '{ … }' : 'JSON value'} />
  }
  return (
    <div className="schema-field" data-field={name}>
      <div className="schema-label">
        <span className="mono">{name}</span>
        {required ? (
          <span className="req" title="Required">
            *
          </span>
        ) : null}
        <span className="schema-type">{typeLabel(schema)}</span>
      </div>
      {input}
      {hint ? <div className="hint">{hint}</div> : null}
    </div>
  )
}

/** A number input that keeps its text while it is being typed ("1." or "-"). */
function NumberField(props: {
  name: string
  value: number | undefined
  step: number | 'any'
  min?: number
  max?: number
  placeholder: string
  onChange: (v: JsonValue | undefined) => void
}) {
  const [text, setText] = useState(props.value === undefined ? '' : String(props.value))
  return (
    <input
      type="number"
      aria-label={props.name}
      step={props.step}
      min={props.min}
      max={props.max}
      placeholder={props.placeholder}
      value={text}
      onChange={(e) => {
        setText(e.target.value)
        props.onChange(numberValue(e.target.value))
      }}
    />
  )
}

/** A simple array, one value per line; the text stays as typed. */
function LinesField({ name, schema, value, onChange }: { name: string; schema: Schema; value: JsonValue | undefined; onChange: (v: JsonValue | undefined) => void }) {
  const [text, setText] = useState(() => (Array.isArray(value) ? value.map((v) => String(v)).join('\n') : ''))
  return (
    <textarea
      aria-label={name}
      rows={3}
      placeholder="One value per line"
      value={text}
      onChange={(e) => {
        setText(e.target.value)
        onChange(simpleArrayValue(schema, e.target.value))
      }}
    />
  )
}

export interface SchemaPropertiesProps {
  schema: Schema
  value: FormValue
  onChange: (v: FormValue) => void
}

/** The fields of an object schema, required ones first. */
export function SchemaProperties({ schema, value, onChange }: SchemaPropertiesProps) {
  return (
    <>
      {orderedProperties(schema).map(([name, s, required]) => (
        <SchemaField key={name} name={name} schema={s} required={required} value={value[name]} onChange={(v) => onChange(withMember(value, name, v))} />
      ))}
    </>
  )
}

export interface SchemaFormProps {
  schema: Schema
  value: FormValue
  onChange: (v: FormValue) => void
}

/** The form of an object schema, or its value as JSON. */
export function SchemaForm({ schema, value, onChange }: SchemaFormProps) {
  const hasFields = orderedProperties(schema).length > 0
  const [json, setJson] = useState<string | null>(null)
  const [bad, setBad] = useState(false)
  const toJson = () => {
    setJson(JSON.stringify(value, null, 2))
    setBad(false)
  }
  if (json !== null)
    return (
      <div className="schema-form">
        <button type="button" className="link" onClick={() => setJson(null)}>
          Edit as form
        </button>
        <textarea
          className={bad ? 'mono schema-json tall bad' : 'mono schema-json tall'}
          aria-label="Arguments as JSON"
          spellCheck={false}
          value={json}
          onChange={(e) => {
            setJson(e.target.value)
            if (e.target.value.trim() === '') {
              setBad(false)
              onChange({})
              return
            }
            const parsed = parseJsonText(e.target.value)
            const ok = !parsed.bad && typeof parsed.value === 'object' && parsed.value !== null && !Array.isArray(parsed.value)
            setBad(!ok)
            if (ok) onChange(parsed.value as FormValue)
          }}
        />
      </div>
    )
  if (!hasFields)
    return (
      <div className="schema-form">
        <span className="muted">No arguments.</span>{' '}
        <button type="button" className="link" onClick={toJson}>
          Edit as JSON
        </button>
      </div>
    )
  return (
    <div className="schema-form">
      <button type="button" className="link" onClick={toJson}>
        Edit as JSON
      </button>
      <SchemaProperties schema={schema} value={value} onChange={onChange} />
    </div>
  )
}
