// The eight environment colours as round buttons, the current one marked.
import { environmentColors } from '../../model/factories'

/** Properties of `ColorSwatches`. */
export interface ColorSwatchesProps {
  value: string
  onChange: (color: string) => void
}

/** One button per environment colour. */
export function ColorSwatches({ value, onChange }: ColorSwatchesProps) {
  return (
    <div className="colors" role="group" aria-label="Colour">
      {environmentColors.map((c) => (
        <button
          key={c}
          type="button"
          className={c === value ? 'swatch on' : 'swatch'}
          style={{ background: c }}
          title={c}
          aria-label={`Colour ${c}`}
          aria-pressed={c === value}
          onClick={() => onChange(c)}
        />
      ))}
    </div>
  )
}
