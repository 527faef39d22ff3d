// A button whose tooltip changes with what it does.
import { Fragment, type ButtonHTMLAttributes } from 'react'

/** Properties of `TitledButton`: those of a button, its title being the tooltip of its state. */
export interface TitledButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  title: string | undefined
}

/**
 * A button for every control whose title (its tooltip) changes with its state. WebKit reads a
 * tooltip again only when the pointer moves or the element under it stops being drawn: a button
 * that keeps its elements while its title changes goes on showing the old tooltip under a still
 * pointer (Send kept "Cancel request" after the answer came). Here everything drawn inside the
 * button, its label and a cover under the label that fills the button's padding, is drawn anew
 * for each title, so the element under the pointer stops being drawn and the new title is read.
 * The button itself stays one element and keeps the focus.
 */
export function TitledButton({ title, className, children, type = 'button', ...rest }: TitledButtonProps) {
  return (
    <button {...rest} type={type} title={title} className={className ? `${className} titled` : 'titled'}>
      <Fragment key={title ?? ''}>
        <span className="titled-cover" aria-hidden="true" />
        <span className="titled-label">{children}</span>
      </Fragment>
    </button>
  )
}
