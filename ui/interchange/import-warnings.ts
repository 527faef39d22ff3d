// Warnings that name, grouped by what was lost, the places of a document where an import could
// not take something: "Authentication not imported (digest): the collection; Folder / Request".

/** Places ("Folder / Request", "the collection") gathered by what was lost there, in the order
 * first met; `warning` writes them as one sentence. */
export interface PlacesByKind {
  add(kind: string, where: string): void
  /** "{lead} ({kind}): {place}; {place}; ({kind}): {place}", or null when nothing was added. */
  warning(lead: string): string | null
}

export function placesByKind(): PlacesByKind {
  const places = new Map<string, string[]>()
  return {
    add(kind, where) {
      const list = places.get(kind)
      if (list) list.push(where)
      else places.set(kind, [where])
    },
    warning(lead) {
      if (places.size === 0) return null
      return `${lead} ${[...places].map(([kind, where]) => `(${kind}): ${where.join('; ')}`).join('; ')}`
    },
  }
}

/** The lead of the warning about auth types an import does not know. */
export const authNotImported = 'Authentication not imported'

/** Whether an auth type the importer does not know stands for a scheme that is lost: a missing
 * or empty type, and "inherit", say only what the importer's fallback says. */
export const isLostAuthType = (type: unknown): type is string => typeof type === 'string' && type !== '' && type !== 'inherit'
