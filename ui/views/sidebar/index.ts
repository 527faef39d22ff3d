export { Sidebar } from './Sidebar'
export { SidebarHostContext, type SidebarHost } from './sidebar-host'
