// A number field that lets the user type freely and takes the value on blur or Enter.
import { useEffect, useRef, useState, type ReactNode } from 'react'

/** Properties of `NumberInput`. */
export interface NumberInputProps {
  value: number
  /** Called with the committed number, only when it differs from `value`. */
  onChange: (value: number) => void
  min?: number
  max?: number
  /** 1 by default. */
  step?: number
  /** Unit text after the input. */
  suffix?: ReactNode
  ariaLabel?: string
  id?: string
}

/** The number a typed text commits to: empty text is 0, text that is not a finite number keeps
 * `current`; the result is raised to `min` and lowered to `max` where given. */
export function commitNumber(text: string, current: number, min?: number, max?: number): number {
  const trimmed = text.trim()
  const parsed = trimmed === '' ? 0 : Number(trimmed)
  let n = Number.isFinite(parsed) ? parsed : current
  if (min !== undefined && n < min) n = min
  if (max !== undefined && n > max) n = max
  return n
}

/** A number input that keeps the text being typed apart from its value and takes the outside
 * value again whenever it changes. */
export function NumberInput({ value, onChange, min, max, step = 1, suffix, ariaLabel, id }: NumberInputProps) {
  const [text, setText] = useState(String(value))
  const input = useRef<HTMLInputElement>(null)
  useEffect(() => setText(String(value)), [value])

  const commit = () => {
    // A number field reports text it cannot read ("1e") as empty; that is not a number, not 0.
    const typed = input.current?.validity.badInput ? 'NaN' : text
    const n = commitNumber(typed, value, min, max)
    setText(String(n))
    if (n !== value) onChange(n)
  }

  return (
    <span className="number-input">
      <input
        ref={input}
        id={id}
        type="number"
        value={text}
        min={min}
        max={max}
        step={step}
        aria-label={ariaLabel}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit()
        }}
      />
      {suffix !== undefined ? <span className="suffix">{suffix}</span> : null}
    </span>
  )
}
