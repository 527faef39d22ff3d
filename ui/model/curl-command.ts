// Recognising a cURL command in pasted or imported text.

/** Whether the text is a cURL command: after optional white space, "curl" or "curl.exe" in any
 * letter case, then white space. */
export const isCurlCommand = (text: string) => /^\s*curl(\.exe)?\s/i.test(text)
