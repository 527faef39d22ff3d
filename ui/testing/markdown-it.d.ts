// The little of markdown-it's interface the tests use; the package ships no types.
declare module 'markdown-it' {
  interface Token {
    type: string
    tag: string
    info: string
    content: string
    children: Token[] | null
  }
  export default class MarkdownIt {
    constructor(options?: { html?: boolean })
    parse(src: string, env: object): Token[]
    render(src: string): string
    utils: { unescapeAll(text: string): string }
  }
}
