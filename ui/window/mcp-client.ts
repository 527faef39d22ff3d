// The main window's MCP client over the native commands and events, and the finders, as the
// MCP views reach them.
import { api } from '../api'
import type { McpTraffic } from '../api/wire'
import { createMcpClient } from '../mcp/client'
import { sessionOf } from '../mcp/session'
import { listen } from '../shell'
import type { McpActionPort } from '../store/actions'
import type { McpServices } from '../views/mcp/mcp-context'
import { appStore } from './app-store'

const client = createMcpClient({
  api,
  store: appStore,
  listen: (event, handler) => listen(event, (e) => handler(e.payload as McpTraffic)),
})

export const mcpServices: McpServices = {
  client,
  findLocal: api.mcpFindLocal,
  probeLocalhost: api.mcpProbeLocalhost,
  registrySearch: (query, cursor) => api.mcpRegistrySearch(query, cursor),
  copyText: (text) => navigator.clipboard.writeText(text),
}

/** What the "send" action does on an MCP tab. */
export const mcpActions: McpActionPort = {
  status: (tabId) => sessionOf(client.sessions, tabId).status,
  connect: (tabId) => {
    const tab = appStore.getState().tabs.find((t) => t.id === tabId)
    if (tab) void client.connectMcp(tab)
  },
  disconnect: (tabId) => void client.disconnectMcp(tabId),
}

// Under the test bridge the end-to-end tests read the sessions, as they read the store.
if ((globalThis as { __ZEMBRA_BRIDGE__?: unknown }).__ZEMBRA_BRIDGE__) Object.assign(globalThis, { __zembraMcp: client })
