import { describe, expect, it } from 'vitest'
import { importsOf, layerProblems } from './layering'
import { uiModules } from './ui-modules'

describe('the layering of ui/', () => {
  it('holds: no cycle, nothing imported upward, views off api and shell, tests alone use testing/', () => {
    const files = uiModules()
    expect(files.size).toBeGreaterThan(50)
    expect(layerProblems(files)).toEqual([])
  })

  const fixture = (files: Record<string, string>) => layerProblems(new Map(Object.entries(files)))

  it.each([
    [
      'a type-only cycle',
      { 'store/state.ts': "import type { X } from './slices/a'", 'store/slices/a.ts': "import type { S } from '../state'" },
      ['import cycle: store/slices/a.ts -> store/state.ts -> store/slices/a.ts'],
    ],
    [
      'an upward import',
      { 'model/tree.ts': "import { createAppStore } from '../store/store'", 'store/store.ts': '' },
      ["model/tree.ts imports ../store/store: model/ may not import store/, which comes after it"],
    ],
    [
      'a view calling the api or the shell',
      {
        'views/A.tsx': "import { api } from '../api'\nimport type { HttpResponse } from '../api/wire'\nimport { emit } from '../shell'",
        'api/index.ts': '',
        'api/wire.ts': '',
        'shell/index.ts': '',
      },
      [
        'views/A.tsx imports ../api: views reach native code only through the store and window/',
        'views/A.tsx imports ../shell: views reach native code only through the store and window/',
      ],
    ],
    [
      'production code using test helpers',
      {
        'store/store.ts': "import { fakeApi } from '../testing/fake-api'\nimport { spawn } from 'node:child_process'",
        'store/store.test.ts': "import { fakeApi } from '../testing/fake-api'\nimport { spawn } from 'node:child_process'",
        'testing/fake-api.ts': "import type { Api } from '../api'",
        'api/index.ts': '',
      },
      [
        'store/store.ts imports ../testing/fake-api: only tests may use the testing folder',
        'store/store.ts imports node:child_process, which only tests may use',
      ],
    ],
    [
      'interchange or graphql loaded at start-up',
      {
        'views/Import.tsx': "import { readHar } from '../interchange/har-curl'\nconst later = () => import('../interchange/har-curl')",
        'send/prepare.ts': "import { parse } from 'graphql'\nconst later = () => import('graphql')",
        'interchange/har-curl.ts': "import { prepareRequest } from '../send/prepare'",
      },
      [
        'views/Import.tsx imports ../interchange/har-curl statically; interchange is loaded by import() where it is used',
        'send/prepare.ts imports graphql statically; it must be loaded by import() where it is used',
      ],
    ],
    [
      'the GraphQL pane, its editor support or the formatter loaded at start-up',
      {
        'views/editor/Body.tsx':
          "import { GraphqlPane } from '../graphql/GraphqlPane'\nimport type { SchemaEntry } from '../graphql/schema-store'\nconst later = () => import('../graphql/GraphqlPane')",
        'views/graphql/GraphqlPane.tsx': "import { loadSchema } from './schema-store'\nimport { graphql } from 'cm6-graphql'",
        'views/graphql/schema-store.ts': "import type { GraphQLSchema } from 'graphql'",
        'views/graphql/beautify.ts': "import { format } from 'prettier/standalone'\nconst later = () => import('prettier/plugins/graphql')",
      },
      [
        'views/editor/Body.tsx imports ../graphql/GraphqlPane statically; the GraphQL pane is loaded by import() where it is used',
        'views/graphql/GraphqlPane.tsx imports cm6-graphql statically; it must be loaded by import() where it is used',
        'views/graphql/beautify.ts imports prettier/standalone statically; it must be loaded by import() where it is used',
      ],
    ],
    [
      'a view needed only later loaded at start-up',
      {
        'views/shell/ModalRouter.tsx':
          "import { SaveDialog } from '../dialogs/SaveDialog'\nconst Cookies = () => import('../dialogs/CookiesDialog')",
        'views/dialogs/SaveDialog.tsx': '',
        'views/dialogs/CookiesDialog.tsx': '',
        'views/response/ResponsePane.tsx':
          "import type { ResponseViewerProps } from './ResponseViewer'\nconst later = () => import('./ResponseViewer')",
        'views/response/ResponseViewer.tsx': '',
        'views/console/index.ts': "export { ConsolePanel } from './ConsolePanel'",
        'views/console/ConsolePanel.tsx': '',
      },
      [
        'views/shell/ModalRouter.tsx imports ../dialogs/SaveDialog statically; the dialog is loaded when it first opens',
        'views/console/index.ts imports ./ConsolePanel statically; the console panel is loaded when it is first shown',
      ],
    ],
    [
      'a component or hook in a feature folder of logic',
      {
        'response/use-pretty.ts': "import { useState } from 'react'\nimport type { ReactNode } from 'react'",
        'share/copy.tsx': "import { createRoot } from 'react-dom/client'",
        'response/body.test.ts': "import { render } from 'react-dom/server'",
        'views/theme/index.ts': "import { useMemo } from 'react'",
      },
      [
        "response/use-pretty.ts imports react: response/ holds no components or hooks; they belong in views/",
        "response/use-pretty.ts imports react: response/ holds no components or hooks; they belong in views/",
        "share/copy.tsx imports react-dom/client: share/ holds no components or hooks; they belong in views/",
      ],
    ],
    [
      'a module outside the folders, or an import of nothing',
      { 'boot.tsx': '', 'model/a.ts': "import { b } from './b'" },
      ['boot.tsx is not in one of the folders shell, api, model, send, scripts, sandbox, run, mcp, interchange, themes, response, share, linked, store, views, window, styles, testing', 'model/a.ts imports ./b, which is not a module under ui/'],
    ],
  ] as Array<[string, Record<string, string>, string[]]>)('finds %s', (_name, files, want) => {
    expect(fixture(files).sort()).toEqual(want.sort())
  })

  it('reads every kind of import, marking the type-only and the dynamic ones', () => {
    const text = [
      "import a from './a'",
      "import type { B } from './b'",
      "import { type C, type D } from './c'",
      "import { type E, f } from './e'",
      "export * from './g'",
      "export type { H } from './h'",
      "import './i.css'",
      "const j = await import('./j')",
      "let k: import('./k').K",
    ].join('\n')
    expect(importsOf('x.ts', text).map((r) => [r.specifier, r.typeOnly, r.dynamic])).toEqual([
      ['./a', false, false],
      ['./b', true, false],
      ['./c', true, false],
      ['./e', false, false],
      ['./g', false, false],
      ['./h', true, false],
      ['./i.css', false, false],
      ['./j', false, true],
      ['./k', true, true],
    ])
  })
})
