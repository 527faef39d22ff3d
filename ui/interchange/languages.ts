// The generators that write programs for the HTTP libraries of programming languages.
import type { CodegenInput, CodegenOptions } from './snippets'

/** By target id. */
export const languageGenerators: Record<string, (input: CodegenInput, options: CodegenOptions) => string> = {}
