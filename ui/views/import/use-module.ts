// A module loaded on first use, as React state: null until it has loaded.
import { useEffect, useState } from 'react'

/** The module `load` gives, once loaded; `load` runs once per mounted component. */
export function useModule<M>(load: () => Promise<M>): M | null {
  const [mod, setMod] = useState<M | null>(null)
  useEffect(() => {
    let live = true
    load().then((m) => live && setMod(() => m))
    return () => {
      live = false
    }
    // Loaded once: the loader names one module.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])
  return mod
}
