// The ready-made themes, written as compact palettes. Each is converted into its record the first
// time it is asked for (start-up needs at most the current one), and that record is kept, so a
// theme is the same object on every call.
import { convertEditorTheme, paletteToTheme, type Palette } from './convert'
import type { Theme } from './record'

/** The 13 ready-made palettes, in the picker's order. */
export const bundledThemes: readonly Palette[] = [
  {
    id: 'dark-modern',
    name: 'Dark Modern',
    type: 'dark', bg: '#1f1f1f', bg2: '#181818', bg3: '#313131', fg: '#cccccc', fg2: '#9d9d9d', lineNumber: '#6e7681', border: '#2b2b2b', selection: '#264f78', lineHighlight: '#282828', accent: '#0078d4', cursor: '#aeafad',
    ansi: { red: '#f14c4c', green: '#23d18b', yellow: '#e5c07b', blue: '#3b8eea', magenta: '#d670d6', cyan: '#29b8db' },
    t: { comment: '#6a9955', keyword: '#569cd6', control: '#c586c0', string: '#ce9178', number: '#b5cea8', constant: '#569cd6', property: '#9cdcfe', tag: '#569cd6', attr: '#9cdcfe', type: '#4ec9b0', func: '#dcdcaa', variable: '#9cdcfe', operator: '#d4d4d4', punct: '#cccccc' },
  },
  {
    id: 'light-modern',
    name: 'Light Modern',
    type: 'light', bg: '#ffffff', bg2: '#f8f8f8', fg: '#3b3b3b', fg2: '#616161', lineNumber: '#6e7681', border: '#e5e5e5', selection: '#add6ff', lineHighlight: '#f5f5f5', accent: '#005fb8', cursor: '#000000',
    ansi: { red: '#cd3131', green: '#107c10', yellow: '#946d00', blue: '#0451a5', magenta: '#bc05bc', cyan: '#0598bc' },
    t: { comment: '#008000', keyword: '#0000ff', control: '#af00db', string: '#a31515', number: '#098658', constant: '#0000ff', property: '#0451a5', tag: '#800000', attr: '#e50000', type: '#267f99', func: '#795e26', variable: '#001080', operator: '#000000', punct: '#3b3b3b' },
  },
  {
    id: 'dracula',
    name: 'Dracula',
    type: 'dark', bg: '#282a36', bg2: '#21222c', bg3: '#343746', fg: '#f8f8f2', fg2: '#bfc0c8', lineNumber: '#6272a4', border: '#191a21', selection: '#44475a', lineHighlight: '#44475a75', accent: '#bd93f9', accentFg: '#282a36', cursor: '#f8f8f0',
    ansi: { red: '#ff5555', green: '#50fa7b', yellow: '#f1fa8c', blue: '#bd93f9', magenta: '#ff79c6', cyan: '#8be9fd', brightMagenta: '#ff92df' },
    t: { comment: '#6272a4', keyword: '#ff79c6', string: '#f1fa8c', number: '#bd93f9', constant: '#bd93f9', property: '#8be9fd', tag: '#ff79c6', attr: '#50fa7b', type: '#8be9fd', typeStyle: 'italic', func: '#50fa7b', variable: '#f8f8f2', operator: '#ff79c6', punct: '#f8f8f2' },
  },
  {
    id: 'one-dark-pro',
    name: 'One Dark Pro',
    type: 'dark', bg: '#282c34', bg2: '#21252b', bg3: '#1d1f23', fg: '#abb2bf', lineNumber: '#495162', border: '#181a1f', selection: '#67769660', lineHighlight: '#2c313c', accent: '#4d78cc', cursor: '#528bff',
    ansi: { red: '#e06c75', green: '#98c379', yellow: '#e5c07b', blue: '#61afef', magenta: '#c678dd', cyan: '#56b6c2', brightMagenta: '#de73ff' },
    t: { comment: '#7f848e', commentStyle: 'italic', keyword: '#c678dd', string: '#98c379', number: '#d19a66', constant: '#d19a66', property: '#e06c75', tag: '#e06c75', attr: '#d19a66', type: '#e5c07b', func: '#61afef', variable: '#e06c75', operator: '#56b6c2', punct: '#abb2bf' },
  },
  {
    id: 'monokai',
    name: 'Monokai',
    type: 'dark', bg: '#272822', bg2: '#1e1f1c', bg3: '#414339', fg: '#f8f8f2', lineNumber: '#90908a', border: '#414339', selection: '#878b9180', lineHighlight: '#3e3d32', accent: '#f92672', cursor: '#f8f8f0',
    ansi: { red: '#f92672', green: '#a6e22e', yellow: '#e6db74', blue: '#66d9ef', magenta: '#ae81ff', cyan: '#a1efe4' },
    t: { comment: '#88846f', keyword: '#f92672', string: '#e6db74', number: '#ae81ff', constant: '#ae81ff', property: '#a6e22e', tag: '#f92672', attr: '#a6e22e', type: '#66d9ef', typeStyle: 'italic', func: '#a6e22e', variable: '#f8f8f2', operator: '#f92672', punct: '#f8f8f2' },
  },
  {
    id: 'nord',
    name: 'Nord',
    type: 'dark', bg: '#2e3440', bg3: '#3b4252', fg: '#d8dee9', lineNumber: '#4c566a', border: '#3b4252', selection: '#434c5ecc', lineHighlight: '#3b4252', accent: '#5e81ac', cursor: '#d8dee9',
    ansi: { red: '#bf616a', green: '#a3be8c', yellow: '#ebcb8b', blue: '#81a1c1', magenta: '#b48ead', cyan: '#88c0d0' },
    t: { comment: '#616e88', keyword: '#81a1c1', string: '#a3be8c', number: '#b48ead', constant: '#81a1c1', property: '#8fbcbb', tag: '#81a1c1', attr: '#8fbcbb', type: '#8fbcbb', func: '#88c0d0', variable: '#d8dee9', operator: '#81a1c1', punct: '#eceff4' },
  },
  {
    id: 'solarized-dark',
    name: 'Solarized Dark',
    type: 'dark', bg: '#002b36', bg2: '#00212b', bg3: '#003847', fg: '#839496', fg2: '#93a1a1', lineNumber: '#586e75', border: '#073642', selection: '#274642', lineHighlight: '#073642', accent: '#268bd2', cursor: '#d30102',
    ansi: { red: '#dc322f', green: '#859900', yellow: '#b58900', blue: '#268bd2', magenta: '#d33682', cyan: '#2aa198', brightMagenta: '#6c71c4' },
    t: { comment: '#586e75', commentStyle: 'italic', keyword: '#859900', string: '#2aa198', number: '#d33682', constant: '#cb4b16', property: '#268bd2', tag: '#268bd2', attr: '#93a1a1', type: '#cb4b16', func: '#268bd2', variable: '#268bd2', operator: '#859900', punct: '#839496' },
  },
  {
    id: 'solarized-light',
    name: 'Solarized Light',
    type: 'light', bg: '#fdf6e3', bg2: '#eee8d5', bg3: '#f5efdc', fg: '#657b83', fg2: '#586e75', lineNumber: '#93a1a1', border: '#ddd6c1', selection: '#e4dcc4', lineHighlight: '#eee8d5', accent: '#268bd2', cursor: '#657b83',
    ansi: { red: '#dc322f', green: '#859900', yellow: '#b58900', blue: '#268bd2', magenta: '#d33682', cyan: '#2aa198', brightMagenta: '#6c71c4' },
    t: { comment: '#93a1a1', commentStyle: 'italic', keyword: '#859900', string: '#2aa198', number: '#d33682', constant: '#cb4b16', property: '#268bd2', tag: '#268bd2', attr: '#93a1a1', type: '#cb4b16', func: '#268bd2', variable: '#268bd2', operator: '#859900', punct: '#657b83' },
  },
  {
    id: 'tokyo-night',
    name: 'Tokyo Night',
    type: 'dark', bg: '#1a1b26', bg2: '#16161e', bg3: '#14141b', fg: '#a9b1d6', fg2: '#787c99', lineNumber: '#363b54', border: '#101014', selection: '#515c7e4d', lineHighlight: '#1e202e', accent: '#3d59a1', cursor: '#c0caf5',
    ansi: { red: '#f7768e', green: '#9ece6a', yellow: '#e0af68', blue: '#7aa2f7', magenta: '#bb9af7', cyan: '#7dcfff' },
    t: { comment: '#565f89', commentStyle: 'italic', keyword: '#bb9af7', string: '#9ece6a', number: '#ff9e64', constant: '#ff9e64', property: '#7aa2f7', tag: '#f7768e', attr: '#bb9af7', type: '#2ac3de', func: '#7aa2f7', variable: '#c0caf5', operator: '#89ddff', punct: '#9abdf5' },
  },
  {
    id: 'catppuccin-mocha',
    name: 'Catppuccin Mocha',
    type: 'dark', bg: '#1e1e2e', bg2: '#181825', bg3: '#313244', fg: '#cdd6f4', fg2: '#a6adc8', lineNumber: '#6c7086', border: '#11111b', selection: '#9399b240', lineHighlight: '#2a2b3c', accent: '#cba6f7', accentFg: '#11111b', cursor: '#f5e0dc',
    ansi: { red: '#f38ba8', green: '#a6e3a1', yellow: '#f9e2af', blue: '#89b4fa', magenta: '#f5c2e7', cyan: '#94e2d5', brightMagenta: '#cba6f7' },
    t: { comment: '#9399b2', commentStyle: 'italic', keyword: '#cba6f7', string: '#a6e3a1', number: '#fab387', constant: '#fab387', property: '#89b4fa', tag: '#89b4fa', attr: '#f9e2af', type: '#f9e2af', typeStyle: 'italic', func: '#89b4fa', variable: '#cdd6f4', operator: '#94e2d5', punct: '#9399b2' },
  },
  {
    id: 'night-owl',
    name: 'Night Owl',
    type: 'dark', bg: '#011627', bg2: '#01111d', bg3: '#0b253a', fg: '#d6deeb', lineNumber: '#4b6479', border: '#122d42', selection: '#1d3b53', lineHighlight: '#0b2942', accent: '#7e57c2', cursor: '#80a4c2',
    ansi: { red: '#ef5350', green: '#22da6e', yellow: '#addb67', blue: '#82aaff', magenta: '#c792ea', cyan: '#21c7a8' },
    t: { comment: '#637777', commentStyle: 'italic', keyword: '#c792ea', string: '#ecc48d', number: '#f78c6c', constant: '#82aaff', bool: '#ff5874', property: '#7fdbca', tag: '#caece6', attr: '#c5e478', type: '#ffcb8b', func: '#82aaff', variable: '#d6deeb', operator: '#c792ea', punct: '#d6deeb' },
  },
  {
    id: 'gruvbox-dark',
    name: 'Gruvbox Dark',
    type: 'dark', bg: '#282828', bg2: '#1d2021', bg3: '#3c3836', fg: '#ebdbb2', fg2: '#bdae93', lineNumber: '#665c54', border: '#3c3836', selection: '#689d6a40', lineHighlight: '#3c3836', accent: '#458588', cursor: '#ebdbb2',
    ansi: { red: '#fb4934', green: '#b8bb26', yellow: '#fabd2f', blue: '#83a598', magenta: '#d3869b', cyan: '#8ec07c' },
    t: { comment: '#928374', commentStyle: 'italic', keyword: '#fb4934', string: '#b8bb26', number: '#d3869b', constant: '#d3869b', property: '#83a598', tag: '#8ec07c', attr: '#fabd2f', type: '#fabd2f', func: '#b8bb26', variable: '#83a598', operator: '#fe8019', punct: '#ebdbb2' },
  },
  {
    id: 'github-light',
    name: 'GitHub Light',
    type: 'light', bg: '#ffffff', bg2: '#f6f8fa', fg: '#1f2328', fg2: '#656d76', lineNumber: '#8c959f', border: '#d0d7de', selection: '#add6ff80', lineHighlight: '#eaeef280', accent: '#0969da', cursor: '#0969da',
    ansi: { red: '#cf222e', green: '#116329', yellow: '#9a6700', blue: '#0969da', magenta: '#8250df', cyan: '#1b7c83', brightMagenta: '#a475f9' },
    t: { comment: '#6e7781', keyword: '#cf222e', string: '#0a3069', number: '#0550ae', constant: '#0550ae', property: '#0550ae', tag: '#116329', attr: '#0550ae', type: '#953800', func: '#8250df', variable: '#953800', operator: '#cf222e', punct: '#1f2328' },
  },
]

const converted = new Map<string, Theme>()

function recordOf(p: Palette): Theme {
  let theme = converted.get(p.id)
  if (!theme) {
    theme = convertEditorTheme(paletteToTheme(p), { id: 'bundled:' + p.id, name: p.name, source: 'Bundled' })
    converted.set(p.id, theme)
  }
  return theme
}

/** The ready-made record with this id ("bundled:" + palette id), or undefined. */
export function bundledTheme(id: string): Theme | undefined {
  const palette = id.startsWith('bundled:') ? bundledThemes.find((p) => 'bundled:' + p.id === id) : undefined
  return palette && recordOf(palette)
}

/** The ready-made palettes as theme records with the ids "bundled:" + palette id, in order. */
export function bundledThemeList(): readonly Theme[] {
  return bundledThemes.map(recordOf)
}
