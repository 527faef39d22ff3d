// One labelled row of a form.
import type { ReactNode } from 'react'

/** Properties of `Field`. */
export interface FieldProps {
  label: ReactNode
  hint?: ReactNode
  children: ReactNode
  /** For a control that sits on one line with its label (a switch, a check box). */
  inline?: boolean
}

/** The label and its hint in the label column, the control beside them. */
export function Field({ label, hint, children, inline }: FieldProps) {
  return (
    <div className={inline ? 'field inline' : 'field'}>
      <div className="field-label">
        <span>{label}</span>
        {hint ? <span className="hint">{hint}</span> : null}
      </div>
      <div className="field-control">{children}</div>
    </div>
  )
}
