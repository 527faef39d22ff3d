// The strip of open tabs in the top bar.
import { memo, useCallback, useLayoutEffect, useRef, useState, type MouseEvent } from 'react'
import { deepCopy } from '../../model/factories'
import { methodClass, methodLabel, shortText } from '../../model/format'
import { newId } from '../../model/ids'
import { modKeyLabel } from '../../model/platform'
import type { Tab } from '../../model/records'
import { useAppStore, useAppStoreApi, useAppStoreShallow } from '../app-context'
import { ContextMenu, Icon, type ContextMenuItem } from '../kit'
import { scrollToShow } from './texts'

// What a tab in the strip shows of its tab: a key typed into a request's URL, headers or body
// leaves all of it as it was, so the tab is not drawn again for it.
const tabLook = (tab: Tab) => ({
  method: tab.draft.method,
  mcp: tab.draft.protocol === 'mcp',
  // Cut for display: a tab never lays out megabytes of text.
  name: shortText(tab.draft.name),
  scratch: !tab.requestId,
  dirty: !!tab.dirty,
  edited: !!tab.edited,
})
const editedTitles = {
  saved: 'Edited — changes saved automatically',
  saving: 'Edited — saving changes…',
  failed: 'Edited — changes not saved',
} as const

const noTab = { method: '', mcp: false, name: '', scratch: true, dirty: false, edited: false }

const TabView = memo(function TabView({ id, active, onMenu }: { id: string; active: boolean; onMenu: (e: MouseEvent, id: string) => void }) {
  const mod = modKeyLabel()
  const look = useAppStoreShallow((s) => {
    const tab = s.tabs.find((t) => t.id === id)
    return tab ? tabLook(tab) : noTab
  })
  const sending = useAppStore((s) => s.responses[id]?.status === 'sending')
  // An edited tab says its changes are saved only once the workspace's write has landed.
  const written = useAppStore((s) => (look.edited ? s.workspaceWrite : 'saved'))
  const setActiveTab = useAppStore((s) => s.setActiveTab)
  const closeTab = useAppStore((s) => s.closeTab)
  const { getState } = useAppStoreApi()
  // The tooltip is the URL as it is under the pointer: the tab is not drawn again for every key
  // typed into it. It is worked out again only when the request has changed since.
  const titledFrom = useRef<unknown>(null)
  const showTitle = (e: MouseEvent<HTMLDivElement>) => {
    const draft = getState().tabs.find((t) => t.id === id)?.draft
    if (!draft || draft === titledFrom.current) return
    titledFrom.current = draft
    e.currentTarget.title = shortText(draft.url) || shortText(draft.name)
  }
  const classes = ['tab']
  if (active) classes.push('active')
  if (look.scratch) classes.push('scratch')
  if (look.dirty) classes.push('unsaved')
  else if (look.edited) classes.push('edited')

  return (
    <div
      className={classes.join(' ')}
      data-tab-id={id}
      onPointerEnter={showTitle}
      onPointerMove={showTitle}
      onMouseDown={(e) => {
        if ((e.target as Element).closest('.tab-close')) return
        if (e.button === 0) setActiveTab(id)
        else if (e.button === 1) {
          e.preventDefault()
          void closeTab(id)
        }
      }}
      onContextMenu={(e) => onMenu(e, id)}
    >
      {look.mcp ? <span className="method-text m-mcp">MCP</span> : <span className={`method-text ${methodClass(look.method)}`}>{methodLabel(look.method)}</span>}
      {look.dirty ? (
        <span className="tab-mark" role="img" title={`Unsaved changes (${mod}S to save)`} aria-label="Unsaved changes" />
      ) : look.edited ? (
        <span className="tab-mark" role="img" title={editedTitles[written]} aria-label="Edited" />
      ) : null}
      <span className="tab-name">{look.name}</span>
      {sending ? <span className="mini-spinner" aria-label="Sending" role="img" /> : null}
      <button
        type="button"
        className={look.dirty ? 'tab-close dirty' : 'tab-close'}
        title={`Close (${mod}W)`}
        aria-label={`Close ${look.name}`}
        onClick={() => void closeTab(id)}
      >
        {look.dirty ? <span className="dot" /> : null}
        <Icon name="x" size={14} />
      </button>
    </div>
  )
})

/** The open tabs in order, the "+" after them, and each tab's context menu. */
export function TabBar() {
  const mod = modKeyLabel()
  // The tabs' ids only: a key typed into a tab changes the tab, not the strip.
  const ids = useAppStoreShallow((s) => s.tabs.map((t) => t.id))
  const activeTabId = useAppStore((s) => s.activeTabId)
  const newTab = useAppStore((s) => s.newTab)
  const [menu, setMenu] = useState<{ x: number; y: number; id: string } | null>(null)
  const scroller = useRef<HTMLDivElement>(null)
  const openMenu = useCallback((e: MouseEvent, id: string) => {
    e.preventDefault()
    setMenu({ x: e.clientX, y: e.clientY, id })
  }, [])

  useLayoutEffect(() => {
    const strip = scroller.current
    const el = strip?.querySelector<HTMLElement>('.tab.active')
    if (!strip || !el) return
    strip.scrollLeft = scrollToShow({ left: el.offsetLeft, width: el.offsetWidth }, { scrollLeft: strip.scrollLeft, width: strip.clientWidth })
  }, [activeTabId, ids.length])

  return (
    <div className="tabbar">
      <div className="tabs-scroll" ref={scroller}>
        {ids.map((id) => (
          <TabView key={id} id={id} active={id === activeTabId} onMenu={openMenu} />
        ))}
      </div>
      <button type="button" className="icon-btn tab-new" title={`New request (${mod}T)`} onClick={() => newTab()}>
        <Icon name="plus" />
      </button>
      {menu ? <TabMenu {...menu} onClose={() => setMenu(null)} /> : null}
    </div>
  )
}

/** A tab's context menu, at the point clicked; nothing once its tab is gone. */
function TabMenu({ x, y, id, onClose }: { x: number; y: number; id: string; onClose: () => void }) {
  const mod = modKeyLabel()
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === id))
  const newTab = useAppStore((s) => s.newTab)
  const saveTab = useAppStore((s) => s.saveTab)
  const closeTab = useAppStore((s) => s.closeTab)
  const closeOtherTabs = useAppStore((s) => s.closeOtherTabs)
  if (!tab) return null
  const items: ContextMenuItem[] = [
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
  return <ContextMenu x={x} y={y} items={items} onClose={onClose} />
}
