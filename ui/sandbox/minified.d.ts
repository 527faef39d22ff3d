// A library's source file as text, minified by the build (see `minifiedText` in vite.config.ts).
declare module '*?minified' {
  const text: string
  export default text
}
