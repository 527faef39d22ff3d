// What the MCP views reach beyond the central store: the window's MCP client and the native
// finders, handed in by the window's wiring.
import { createContext, useContext } from 'react'
import type { DiscoveredServer, RegistryPage } from '../../api/wire'
import type { McpClient } from '../../mcp/client'

export interface McpServices {
  client: McpClient
  findLocal: () => Promise<DiscoveredServer[]>
  probeLocalhost: (ports: number[]) => Promise<DiscoveredServer[]>
  registrySearch: (query: string, cursor: string | null) => Promise<RegistryPage>
  copyText: (text: string) => Promise<void>
}

/** Provided once, around the main window's root view. */
export const McpContext = createContext<McpServices | null>(null)

export function useMcp(): McpServices {
  const value = useContext(McpContext)
  if (!value) throw new Error('An MCP view was rendered without the window’s MCP services')
  return value
}
