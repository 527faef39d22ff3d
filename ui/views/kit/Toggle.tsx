// A check box drawn as a switch.
import type { ReactNode } from 'react'

/** Properties of `Toggle`. */
export interface ToggleProps {
  checked: boolean
  /** Called with the new state. */
  onChange: (checked: boolean) => void
  label?: ReactNode
  disabled?: boolean
  /** The switch's accessible name when it has no visible label. */
  ariaLabel?: string
}

/** A switch: a track with a thumb, the label after it. */
export function Toggle({ checked, onChange, label, disabled, ariaLabel }: ToggleProps) {
  return (
    <label className="toggle">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} aria-label={ariaLabel} onChange={(e) => onChange(e.target.checked)} />
      <span className="track" aria-hidden="true">
        <span className="thumb" />
      </span>
      {label !== undefined ? <span>{label}</span> : null}
    </label>
  )
}
