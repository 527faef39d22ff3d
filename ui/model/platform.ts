// What the page knows of the platform it runs on.

/** True on macOS and iOS, where the Command key is the platform modifier. */
export const isMac: boolean = (() => {
  const nav = globalThis.navigator as (Navigator & { platform?: string }) | undefined
  // The platform text decides; the user-agent text only when the platform is empty.
  const text = nav?.platform || nav?.userAgent || ''
  return /Mac|iPhone|iPad/.test(text)
})()

/** The modifier's label in shortcut texts: "⌘" on macOS, else "Ctrl+". */
export const modKeyLabel = (mac = isMac) => (mac ? '⌘' : 'Ctrl+')
