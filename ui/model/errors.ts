/** The text of a failure, as the user reads it. */
export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))
