// The strip of open tabs in the top bar.
import { memo, useCallback, useLayoutEffect, useRef, useState, type MouseEvent } from 'react'
import { deepCopy } from '../../model/factories'
import { methodClass, methodLabel } from '../../model/format'
import { newId } from '../../model/ids'
import { modKeyLabel } from '../../model/platform'
import type { Tab } from '../../model/records'
import { useAppStore } from '../app-context'
import { ContextMenu, Icon, type ContextMenuItem } from '../kit'
import { scrollToShow } from './texts'

// A key typed into one tab replaces that tab only: the others keep their props and are not drawn again.
const TabView = memo(function TabView({ tab, active, onMenu }: { tab: Tab; active: boolean; onMenu: (e: MouseEvent, tab: Tab) => void }) {
  const mod = modKeyLabel()
  const sending = useAppStore((s) => s.responses[tab.id]?.status === 'sending')
  const setActiveTab = useAppStore((s) => s.setActiveTab)
  const closeTab = useAppStore((s) => s.closeTab)
  const { draft } = tab
  const mcp = draft.protocol === 'mcp'
  const classes = ['tab']
  if (active) classes.push('active')
  if (!tab.requestId) classes.push('scratch')
  if (tab.dirty) classes.push('unsaved')
  else if (tab.edited) classes.push('edited')

  return (
    <div
      className={classes.join(' ')}
      data-tab-id={tab.id}
      title={draft.url || draft.name}
      onMouseDown={(e) => {
        if ((e.target as Element).closest('.tab-close')) return
        if (e.button === 0) setActiveTab(tab.id)
        else if (e.button === 1) {
          e.preventDefault()
          void closeTab(tab.id)
        }
      }}
      onContextMenu={(e) => onMenu(e, tab)}
    >
      {mcp ? <span className="method-text m-mcp">MCP</span> : <span className={`method-text ${methodClass(draft.method)}`}>{methodLabel(draft.method)}</span>}
      {tab.dirty ? (
        <span className="tab-mark" role="img" title={`Unsaved changes (${mod}S to save)`} aria-label="Unsaved changes" />
      ) : tab.edited ? (
        <span className="tab-mark" role="img" title="Edited — changes saved automatically" aria-label="Edited" />
      ) : null}
      <span className="tab-name">{draft.name}</span>
      {sending ? <span className="mini-spinner" aria-label="Sending" role="img" /> : null}
      <button
        type="button"
        className={tab.dirty ? 'tab-close dirty' : 'tab-close'}
        title={`Close (${mod}W)`}
        aria-label={`Close ${draft.name}`}
        onClick={() => void closeTab(tab.id)}
      >
        {tab.dirty ? <span className="dot" /> : null}
        <Icon name="x" size={14} />
      </button>
    </div>
  )
})

/** The open tabs in order, the "+" after them, and each tab's context menu. */
export function TabBar() {
  const mod = modKeyLabel()
  const tabs = useAppStore((s) => s.tabs)
  const activeTabId = useAppStore((s) => s.activeTabId)
  const newTab = useAppStore((s) => s.newTab)
  const saveTab = useAppStore((s) => s.saveTab)
  const closeTab = useAppStore((s) => s.closeTab)
  const closeOtherTabs = useAppStore((s) => s.closeOtherTabs)
  const [menu, setMenu] = useState<{ x: number; y: number; tab: Tab } | null>(null)
  const scroller = useRef<HTMLDivElement>(null)
  const openMenu = useCallback((e: MouseEvent, tab: Tab) => {
    e.preventDefault()
    setMenu({ x: e.clientX, y: e.clientY, tab })
  }, [])

  useLayoutEffect(() => {
    const strip = scroller.current
    const el = strip?.querySelector<HTMLElement>('.tab.active')
    if (!strip || !el) return
    strip.scrollLeft = scrollToShow({ left: el.offsetLeft, width: el.offsetWidth }, { scrollLeft: strip.scrollLeft, width: strip.clientWidth })
  }, [activeTabId, tabs.length])

  const items = (tab: Tab): ContextMenuItem[] => [
    { label: 'Save', icon: 'save', shortcut: `${mod}S`, onClick: () => saveTab(tab.id) },
    {
      label: 'Duplicate tab',
      icon: 'duplicate',
      onClick: () => newTab({ ...deepCopy(tab.draft), id: newId(), name: `${tab.draft.name} Copy` }),
    },
    'sep',
    { label: 'Close', icon: 'x', shortcut: `${mod}W`, onClick: () => void closeTab(tab.id) },
    { label: 'Close others', onClick: () => void closeOtherTabs(tab.id) },
  ]

  return (
    <div className="tabbar">
      <div className="tabs-scroll" ref={scroller}>
        {tabs.map((t) => (
          <TabView
            key={t.id}
            tab={t}
            active={t.id === activeTabId}
            onMenu={openMenu}
          />
        ))}
      </div>
      <button type="button" className="icon-btn tab-new" title={`New request (${mod}T)`} onClick={() => newTab()}>
        <Icon name="plus" />
      </button>
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={items(menu.tab)} onClose={() => setMenu(null)} /> : null}
    </div>
  )
}
