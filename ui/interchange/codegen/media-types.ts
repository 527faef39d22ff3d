// The media type the program's own send gives a file by its extension, so that generated code
// labels a file part as the send does. The same table as the native send's.

const mediaTypes: Record<string, string> = {
  aac: 'audio/aac', avif: 'image/avif', avi: 'video/x-msvideo', bin: 'application/octet-stream', bmp: 'image/bmp',
  bz2: 'application/x-bzip2', css: 'text/css', csv: 'text/csv', doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', epub: 'application/epub+zip',
  flac: 'audio/flac', gif: 'image/gif', gz: 'application/gzip', htm: 'text/html', html: 'text/html',
  ico: 'image/x-icon', ics: 'text/calendar', jar: 'application/java-archive', jpeg: 'image/jpeg', jpg: 'image/jpeg',
  js: 'text/javascript', json: 'application/json', jsonld: 'application/ld+json', md: 'text/markdown',
  mid: 'audio/midi', midi: 'audio/midi', mjs: 'text/javascript', mp3: 'audio/mpeg', mp4: 'video/mp4',
  mpeg: 'video/mpeg', odp: 'application/vnd.oasis.opendocument.presentation',
  ods: 'application/vnd.oasis.opendocument.spreadsheet', odt: 'application/vnd.oasis.opendocument.text',
  oga: 'audio/ogg', ogg: 'audio/ogg', ogv: 'video/ogg', otf: 'font/otf', pdf: 'application/pdf', png: 'image/png',
  ppt: 'application/vnd.ms-powerpoint',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', rar: 'application/vnd.rar',
  rtf: 'application/rtf', sh: 'application/x-sh', svg: 'image/svg+xml', tar: 'application/x-tar', tif: 'image/tiff',
  tiff: 'image/tiff', toml: 'application/toml', ttf: 'font/ttf', txt: 'text/plain', wasm: 'application/wasm',
  wav: 'audio/wav', weba: 'audio/webm', webm: 'video/webm', webp: 'image/webp', woff: 'font/woff',
  woff2: 'font/woff2', xhtml: 'application/xhtml+xml', xls: 'application/vnd.ms-excel',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', xml: 'text/xml',
  yaml: 'application/yaml', yml: 'application/yaml', zip: 'application/zip', '7z': 'application/x-7z-compressed',
}

/** The media type of a file by its name's extension (any case), else application/octet-stream. */
export function guessMediaType(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1)
  const dot = name.lastIndexOf('.')
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
  return Object.hasOwn(mediaTypes, ext) ? mediaTypes[ext] : 'application/octet-stream'
}

/** The types the table knows, by extension (for the test that keeps it in step with the send's). */
export const knownMediaTypes = (): ReadonlyArray<[string, string]> => Object.entries(mediaTypes)
