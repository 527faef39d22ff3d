// Progress that shows only once a task has lasted a while, so a quick one never flashes it.
import { useEffect, useState } from 'react'

/** Whether the task `id` (undefined: none) has been going for `ms`. */
export function useShownAfter(id: number | undefined, ms: number): boolean {
  const [shown, setShown] = useState<number | undefined>(undefined)
  useEffect(() => {
    if (id === undefined) return
    const timer = setTimeout(() => setShown(id), ms)
    return () => clearTimeout(timer)
  }, [id, ms])
  return id !== undefined && shown === id
}
