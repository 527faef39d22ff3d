// The rules behind the container, save and cookies dialogs, apart from their drawing.
import { newEnvironment } from '../../model/factories'
import type { AuthType, Collection, Container, Environment, Tab } from '../../model/records'
import { findNode, listContainers } from '../../model/tree'
import type { CookieRecord } from '../../store/state'

/** One section of a collection's or folder's settings, with its sub-tab badge. */
export interface ContainerSection {
  id: 'general' | 'auth' | 'headers' | 'scripts' | 'variables' | 'environments'
  label: string
  badge?: number | string
}

const hasText = (s: string | undefined) => (s ?? '').trim() !== ''

/** The sections of a container's settings in order: four for a folder, six for a collection. */
export function containerSections(node: Container): ContainerSection[] {
  const out: ContainerSection[] = [
    { id: 'general', label: 'General' },
    { id: 'auth', label: 'Auth' },
    { id: 'headers', label: 'Headers', badge: node.headers.filter((h) => h.enabled).length },
    { id: 'scripts', label: 'Scripts', badge: hasText(node.scripts?.pre) || hasText(node.scripts?.post) ? '•' : undefined },
  ]
  if (node.kind === 'collection')
    out.push(
      { id: 'variables', label: 'Variables', badge: node.variables.length },
      { id: 'environments', label: 'Environments', badge: node.environments?.length ?? 0 },
    )
  return out
}

/** The authentication a container set to "inherit" would use: that of the nearest enclosing
 * folder or collection whose type is not "inherit"; no name and "none" when there is none (and
 * for a collection, which has no parent). */
export function inheritedAuth(collections: readonly Collection[], id: string): { name?: string; type: AuthType } {
  const found = findNode(collections, id)
  if (found) {
    for (const parent of [...found.parents].reverse())
      if (parent.auth.type !== 'inherit') return { name: parent.name, type: parent.auth.type }
  }
  return { type: 'none' }
}

/** The collection's environments with a new "New Environment" appended, coloured by how many
 * there were. */
export function withNewEnvironment(collection: Collection): { environments: Environment[]; env: Environment } {
  const before = collection.environments ?? []
  const env = newEnvironment('New Environment', before.length)
  return { environments: [...before, env], env }
}

/** The patch that removes one of a collection's environments; the collection has no active
 * environment afterwards when it was that one. */
export function withoutEnvironment(collection: Collection, envId: string): { environments: Environment[]; activeEnvironmentId: string | null } {
  return {
    environments: (collection.environments ?? []).filter((e) => e.id !== envId),
    activeEnvironmentId: collection.activeEnvironmentId === envId ? null : (collection.activeEnvironmentId ?? null),
  }
}

/** The container the save dialog proposes: the tab's collection, else the first container,
 * else none. */
export function proposedContainer(collections: readonly Collection[], tab: Pick<Tab, 'collectionId'>): string | null {
  const containers = listContainers(collections)
  if (tab.collectionId && containers.some((c) => c.container.id === tab.collectionId)) return tab.collectionId
  return containers[0]?.container.id ?? null
}

/** Whether the save dialog's "Save" button may be pressed. */
export const canPressSave = (name: string, containerId: string | null) => containerId !== null && name.trim() !== ''

/** Whether Enter in the name field saves: it needs only a container (a blank name saves under
 * the draft's own name). */
export const canSaveByEnter = (containerId: string | null) => containerId !== null

/** A cookie row's identity. */
export const cookieKey = (c: Pick<CookieRecord, 'domain' | 'path' | 'name'>) => `${c.domain}|${c.path}|${c.name}`

/** Whether a cookie is listed under a filter: its domain, name and value, lower-cased, contain
 * the filter lower-cased. */
export const cookieMatches = (c: Pick<CookieRecord, 'domain' | 'name' | 'value'>, filter: string) =>
  `${c.domain} ${c.name} ${c.value}`.toLowerCase().includes(filter.toLowerCase())

/** The "Expires" cell: the local date and time, or "Session" without an expiry (0 or none). */
export function expiresText(expires: number | null | undefined): string {
  if (!expires) return 'Session'
  return new Date(expires * 1000).toLocaleString()
}
