// The response's find bar: the query, its three options, the count and the stepping buttons.
import { useEffect, useRef } from 'react'
import { Icon } from '../kit'
import type { FindOptions } from '../../response/find'

/** Properties of `FindBar`. */
export interface FindBarProps {
  options: FindOptions
  onOptions: (options: FindOptions) => void
  /** The count text ("", "No results", "{i} of {n}"). */
  countText: string
  /** Matches in the pane. */
  count: number
  /** The engine's reason the expression is invalid, or null. */
  error: string | null
  onNext: () => void
  onPrevious: () => void
  onClose: () => void
  /** Changes on every opening: the input is focused and its text selected. */
  openCount: number
  /** A search is still running: no count is shown yet. */
  searching?: boolean
}

/** The find bar of the response viewer. */
export function FindBar({ options, onOptions, countText, count, error, onNext, onPrevious, onClose, openCount, searching = false }: FindBarProps) {
  const input = useRef<HTMLInputElement>(null)
  useEffect(() => {
    input.current?.focus()
    input.current?.select()
  }, [openCount])
  const inputClass = error !== null ? 'find-input bad' : options.query !== '' && count === 0 && !searching ? 'find-input none' : 'find-input'
  const toggle = (key: 'caseSensitive' | 'wholeWord' | 'regex', label: string, title: string) => (
    <button
      type="button"
      className={options[key] ? 'find-toggle on' : 'find-toggle'}
      aria-pressed={options[key]}
      title={title}
      onClick={() => onOptions({ ...options, [key]: !options[key] })}
    >
      {label}
    </button>
  )
  return (
    <div className="find-bar" role="search">
      <Icon name="search" size={14} />
      <input
        ref={input}
        className={inputClass}
        value={options.query}
        placeholder="Find"
        aria-label="Find in response"
        spellCheck={false}
        onChange={(e) => onOptions({ ...options, query: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault()
            e.stopPropagation()
            onClose()
          } else if (e.key === 'Enter') {
            e.preventDefault()
            if (e.shiftKey) onPrevious()
            else onNext()
          }
        }}
      />
      {toggle('caseSensitive', 'Aa', 'Match case')}
      {toggle('wholeWord', 'W', 'Whole word')}
      {toggle('regex', '.*', 'Regular expression')}
      {error !== null ? (
        <span className="find-count bad" title={error}>
          Invalid pattern
        </span>
      ) : (
        <span className="find-count" aria-busy={searching}>
          {searching ? '' : countText}
        </span>
      )}
      <button type="button" className="icon-btn" title="Previous (Shift+Enter)" disabled={count === 0} onClick={onPrevious}>
        <Icon name="chevronDown" size={14} className="flip" />
      </button>
      <button type="button" className="icon-btn" title="Next (Enter)" disabled={count === 0} onClick={onNext}>
        <Icon name="chevronDown" size={14} />
      </button>
      <button type="button" className="icon-btn" title="Close (Esc)" onClick={onClose}>
        <Icon name="x" size={14} />
      </button>
    </div>
  )
}
