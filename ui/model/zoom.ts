/** The window zoom factors, ascending; 1 is actual size. */
export const zoomSteps = [0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3] as const

/** The step after `factor` (direction > 0) or before it; a factor within 0.001 of a step counts
 * as that step, and the result is always one of the steps. */
export function stepZoom(factor: number, direction: number): number {
  if (direction > 0) return zoomSteps.find((s) => s > factor + 0.001) ?? zoomSteps[zoomSteps.length - 1]
  return [...zoomSteps].reverse().find((s) => s < factor - 0.001) ?? zoomSteps[0]
}
