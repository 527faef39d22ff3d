// The import rules of the web UI's folders, checked over the source texts: each folder imports
// only folders before it in `folderOrder`, nothing imports in a circle (type-only imports and
// import() included), views never reach api or shell, the feature folders of logic hold no
// React, only tests use the testing folder, and the heavy parts load lazily.
import ts from 'typescript'

/** The folders under ui/, in order: a module may import its own folder and the ones before it. */
export const folderOrder = [
  'shell',
  'api',
  'model',
  'send',
  'scripts',
  'sandbox',
  'run',
  'mcp',
  'interchange',
  'themes',
  'response',
  'share',
  'linked',
  'store',
  'views',
  'window',
  'styles',
  'testing',
] as const

/** One import of a module. */
export interface ImportRef {
  specifier: string
  /** `import type`, `export type … from` or an `import('…')` type: erased from the bundle. */
  typeOnly: boolean
  /** An `import()` call, loaded when first used. */
  dynamic: boolean
}

/** Every import of one module's text: declarations, re-exports, import() calls and import types. */
export function importsOf(path: string, text: string): ImportRef[] {
  const kind = path.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false, kind)
  const found: ImportRef[] = []
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause
      const typeOnly =
        !!clause &&
        (clause.isTypeOnly ||
          (!clause.name &&
            !!clause.namedBindings &&
            ts.isNamedImports(clause.namedBindings) &&
            clause.namedBindings.elements.length > 0 &&
            clause.namedBindings.elements.every((e) => e.isTypeOnly)))
      found.push({ specifier: node.moduleSpecifier.text, typeOnly, dynamic: false })
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      found.push({ specifier: node.moduleSpecifier.text, typeOnly: node.isTypeOnly, dynamic: false })
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push({ specifier: node.arguments[0].text, typeOnly: false, dynamic: true })
    } else if (
      ts.isImportTypeNode(node) &&
      ts.isLiteralTypeNode(node.argument) &&
      ts.isStringLiteral(node.argument.literal)
    ) {
      found.push({ specifier: node.argument.literal.text, typeOnly: true, dynamic: true })
    }
    ts.forEachChild(node, visit)
  }
  visit(source)
  return found
}

/** The feature folders that hold logic only: their components and hooks belong in views/. */
const logicFolders = ['response', 'themes', 'share', 'linked']
/** React and its bindings, which only views/ and window/ draw with. */
const isReact = (pkg: string) => /^(react|react-dom)(\/|$)/.test(pkg) || pkg.startsWith('@uiw/react-')

/** Packages loaded on first use only: the GraphQL toolkit, its editor support and the formatter. */
const lazyPackages = ['graphql', 'cm6-graphql', 'prettier']
/** The GraphQL pane's folder, which loads with those packages when a GraphQL body is first shown. */
const lazyViews = 'views/graphql/'

/** Views needed only after start-up, each loaded by import() where it is used so that the
 * window's first script stays small: a static import from anywhere else pulls it back in. */
const lazyViewModules: Record<string, string> = {
  'views/response/ResponseViewer.tsx': 'the response viewer is loaded with the first response shown',
  'views/response/BodyEditor.tsx': 'the response body editor is loaded with the editor',
  'views/response/PdfView.tsx': 'the PDF preview is loaded when a PDF is first shown',
  'views/console/ConsolePanel.tsx': 'the console panel is loaded when it is first shown',
  'views/run/CollectionRunDialog.tsx': 'the run dialog is loaded when it first opens',
  'views/dialogs/ContainerSettingsDialog.tsx': 'the dialog is loaded when it first opens',
  'views/dialogs/CookiesDialog.tsx': 'the dialog is loaded when it first opens',
  'views/dialogs/SaveDialog.tsx': 'the dialog is loaded when it first opens',
  'views/environments/EnvironmentsDialog.tsx': 'the dialog is loaded when it first opens',
  'views/request/OAuth2Panel.tsx': 'the OAuth 2.0 fields are loaded when that type is first shown',
  'views/mcp/McpEditor.tsx': 'the MCP editor is loaded when an MCP tab is first shown',
  'views/mcp/McpFinderDialog.tsx': 'the dialog is loaded when it first opens',
  'views/import/ImportDialog.tsx': 'the dialog is loaded when it first opens',
  'views/github/GithubSyncDialog.tsx': 'the dialog is loaded when it first opens',
  'views/codegen/CodegenDialog.tsx': 'the dialog is loaded when it first opens',
  'views/settings/SettingsDialog.tsx': 'the dialog is loaded when it first opens',
  'views/about/AboutDialog.tsx': 'the dialog is loaded when it first opens',
  'views/editor/UrlEditorView.tsx': "the URL editor's code is loaded after the window's first frame",
  'views/editor/CodeEditorView.tsx': "the code editor's code is loaded when an editor is first shown",
}

/** A test module, or a helper of the testing folder: never part of the bundle. */
const isTestCode = (path: string) => /\.test\.tsx?$/.test(path) || path.startsWith('testing/')

const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '')

const rankOf = (folder: string) => (folderOrder as readonly string[]).indexOf(folder)

/** The module a relative specifier names among `files`, or null when none does. */
function resolve(from: string, specifier: string, files: ReadonlyMap<string, string>): string | null {
  const parts = from.split('/').slice(0, -1)
  for (const piece of specifier.replace(/\?.*$/, '').split('/')) {
    if (piece === '..') {
      if (parts.length === 0) return null
      parts.pop()
    } else if (piece !== '.' && piece !== '') parts.push(piece)
  }
  const base = parts.join('/')
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`])
    if (files.has(candidate)) return candidate
  return null
}

/** Each cycle of the graph once, as the modules along it, the first repeated at the end. */
function cyclesOf(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  const cycles: string[][] = []
  const state = new Map<string, 'open' | 'done'>()
  const stack: string[] = []
  const walk = (node: string) => {
    state.set(node, 'open')
    stack.push(node)
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') cycles.push([...stack.slice(stack.indexOf(next)), next])
      else if (!state.has(next)) walk(next)
    }
    stack.pop()
    state.set(node, 'done')
  }
  for (const node of [...graph.keys()].sort()) if (!state.has(node)) walk(node)
  return cycles
}

/**
 * Every broken rule among `files` (module path relative to ui/, to its text), one sentence
 * each; empty when the layering holds.
 */
export function layerProblems(files: ReadonlyMap<string, string>): string[] {
  const problems: string[] = []
  const graph = new Map<string, string[]>()
  for (const [path, text] of files) {
    const folder = folderOf(path)
    if (rankOf(folder) < 0) {
      problems.push(`${path} is not in one of the folders ${folderOrder.join(', ')}`)
      continue
    }
    const edges: string[] = []
    graph.set(path, edges)
    for (const ref of importsOf(path, text)) {
      const what = `${path} imports ${ref.specifier}`
      if (!ref.specifier.startsWith('.')) {
        const pkg = ref.specifier
        if (!isTestCode(path) && (pkg.startsWith('node:') || pkg === 'vitest' || pkg.startsWith('vitest/')))
          problems.push(`${what}, which only tests may use`)
        if (!isTestCode(path) && logicFolders.includes(folder) && isReact(pkg))
          problems.push(`${what}: ${folder}/ holds no components or hooks; they belong in views/`)
        if (!isTestCode(path) && lazyPackages.some((p) => pkg === p || pkg.startsWith(`${p}/`)) && !ref.dynamic && !ref.typeOnly)
          problems.push(`${what} statically; it must be loaded by import() where it is used`)
        continue
      }
      // A stylesheet holds no code: any folder may pull it in.
      if (ref.specifier.endsWith('.css')) continue
      const target = resolve(path, ref.specifier, files)
      if (!target) {
        problems.push(`${what}, which is not a module under ui/`)
        continue
      }
      edges.push(target)
      const to = folderOf(target)
      if (to === 'testing' && !isTestCode(path)) problems.push(`${what}: only tests may use the testing folder`)
      else if (rankOf(to) > rankOf(folder) && !(to === 'testing' && isTestCode(path)))
        problems.push(`${what}: ${folder}/ may not import ${to}/, which comes after it`)
      if (folder === 'views' && (to === 'shell' || (to === 'api' && !(target === 'api/wire.ts' && ref.typeOnly))))
        problems.push(`${what}: views reach native code only through the store and window/`)
      if (to === 'interchange' && folder !== 'interchange' && !isTestCode(path) && !ref.dynamic && !ref.typeOnly)
        problems.push(`${what} statically; interchange is loaded by import() where it is used`)
      if (target.startsWith(lazyViews) && !path.startsWith(lazyViews) && !isTestCode(path) && !ref.dynamic && !ref.typeOnly)
        problems.push(`${what} statically; the GraphQL pane is loaded by import() where it is used`)
      if (lazyViewModules[target] && !isTestCode(path) && !ref.dynamic && !ref.typeOnly)
        problems.push(`${what} statically; ${lazyViewModules[target]}`)
    }
  }
  for (const cycle of cyclesOf(graph)) problems.push(`import cycle: ${cycle.join(' -> ')}`)
  return problems
}
