// A script library the sandbox loads on first use (see `scriptLibrary` in vite.config.ts).
declare module '*?library' {
  const library: import('./api/lazy-library').LibrarySource
  export default library
}
declare module '*?library-text' {
  const library: import('./api/lazy-library').LibrarySource
  export default library
}
