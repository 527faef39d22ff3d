// One icon of the set, drawn inline in the current text colour.
import { memo } from 'react'
import { iconPaths, type IconName } from './icons'

/** Properties of `Icon`. */
export interface IconProps {
  name: IconName | string
  /** Pixels; 16 by default. */
  size?: number
  className?: string
  /** The drawing's accessible title; without one the drawing is hidden from assistive
   * technology. */
  title?: string
}

/** An inline SVG of the named drawing; an unknown name draws nothing. Drawn again only when its
 * properties change, not with every bar or row it sits in (a key typed into a request draws the
 * tab strip, the URL bar and the tree's rows again, with a dozen icons among them). */
export const Icon = memo(function Icon({ name, size = 16, className, title }: IconProps) {
  const d = (iconPaths as Record<string, string>)[name]
  if (d === undefined) return null
  return (
    <svg
      className={className ? `icon ${className}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      role={title ? 'img' : undefined}
      aria-hidden={title ? undefined : true}
      aria-label={title}
    >
      {title ? <title>{title}</title> : null}
      <path d={d} />
    </svg>
  )
})
