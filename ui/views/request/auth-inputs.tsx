// The text and secret fields of the auth forms.
import { Icon, TitledButton } from '../kit'

/** Properties of `SecretInput`. */
interface SecretInputProps {
  value: string
  onChange: (value: string) => void
  shown: boolean
  onToggle: () => void
  placeholder?: string
  ariaLabel: string
}

/** A password field with a Show/Hide button; the flag is the caller's, so one serves several. */
export function SecretInput({ value, onChange, shown, onToggle, placeholder, ariaLabel }: SecretInputProps) {
  return (
    <div className="secret-input">
      <input
        className="mono"
        type={shown ? 'text' : 'password'}
        spellCheck={false}
        autoComplete="off"
        aria-label={ariaLabel}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <TitledButton className="icon-btn" title={shown ? 'Hide' : 'Show'} aria-label={shown ? 'Hide' : 'Show'} onClick={onToggle}>
        <Icon name={shown ? 'eyeOff' : 'eye'} size={14} />
      </TitledButton>
    </div>
  )
}

/** A plain text field of the auth forms. */
export function TextInput(props: { value: string; onChange: (value: string) => void; placeholder?: string; ariaLabel: string }) {
  return (
    <input
      className="mono"
      spellCheck={false}
      aria-label={props.ariaLabel}
      placeholder={props.placeholder}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
    />
  )
}
