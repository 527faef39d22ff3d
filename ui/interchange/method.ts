// The method of an imported request.
import { isHttpToken } from './codegen'

/**
 * The method in upper case, or `fallback` when it is not an HTTP token: such a text can never be
 * sent (the engine refuses it), and an imported one must not reach a generated command line.
 */
export function importedMethod(raw: string, fallback = 'GET'): string {
  const method = raw.trim().toUpperCase()
  return isHttpToken(method) ? method : fallback
}
