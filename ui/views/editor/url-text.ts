// The URL field's text kept on one line, by the editor and by the input shown before it.

/** The text with every line break and the white space around it turned into one space. */
export const oneLine = (text: string) => text.replace(/\s*\r?\n\s*/g, ' ')
