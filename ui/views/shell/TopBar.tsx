// The bar above the open tab: sidebar switch, tabs, environment menu and the window's tools.
import { isMac, modKeyLabel } from '../../model/platform'
import { useAppStore, useRunAction } from '../app-context'
import { EnvironmentMenu } from '../environments'
import { useActiveCollectionId } from '../use-active-tab'
import { Icon } from '../kit'
import { TabBar } from './TabBar'
import { altKeyLabel } from './texts'

function ToolButton(props: { icon: string; title: string; action: string; pressed?: boolean }) {
  const runAction = useRunAction()
  return (
    <button
      type="button"
      className={props.pressed ? 'icon-btn active' : 'icon-btn'}
      title={props.title}
      aria-pressed={props.pressed}
      onClick={() => runAction(props.action)}
    >
      <Icon name={props.icon} />
    </button>
  )
}

/** The top bar of the main column. */
export function TopBar() {
  const mod = modKeyLabel()
  const showSidebar = useAppStore((s) => s.settings.showSidebar)
  const layout = useAppStore((s) => s.settings.layout)
  const showConsole = useAppStore((s) => s.settings.showConsole)
  const collectionId = useActiveCollectionId()
  return (
    <header className="topbar">
      <ToolButton icon="sidebar" title={`Toggle sidebar (${mod}\\)`} action="toggle-sidebar" pressed={showSidebar} />
      <TabBar />
      <EnvironmentMenu collectionId={collectionId} />
      <ToolButton icon={layout === 'horizontal' ? 'layoutCols' : 'layout'} title="Toggle layout" action="toggle-layout" />
      <ToolButton icon="terminal" title={`Console (${mod}${altKeyLabel()}C)`} action="toggle-console" pressed={showConsole} />
      <ToolButton icon="play" title="Collection Zembra" action="zembra" />
      <ToolButton icon="cookie" title="Cookies" action="cookies" />
      <ToolButton icon="gear" title={`Settings (${mod},)`} action="settings" />
      {isMac ? null : <ToolButton icon="info" title="About Zembra" action="about" />}
    </header>
  )
}
