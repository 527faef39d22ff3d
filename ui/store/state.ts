// The type of a window's store: its state and every action beside it, the slices' actions
// included. Only types live here, so the store and its slices can all import it.
import type { StoreApi } from 'zustand/vanilla'
import type { AppInfo, ArrivingResponse, CookieRecord, FailureKind, HttpResponse, SendRequest, StoreName, TraceEvent } from '../api/wire'
import type { StoreWriteState } from './persistence'
import type { MergeMode, MergeStats } from '../model/import-merge'
import type { ImportResult } from '../model/import-result'
import type { Auth, BodyMode, OAuth2Config, TokenSet, Collection, Environment, Example, HistoryEntry, Request, Tab, Variable, Workspace } from '../model/records'
import type { ProxyEnd, ProxyPasswordAsk } from '../model/proxy-url'
import type { Settings } from '../model/settings'
import type { VariableMap } from '../model/variables'
import type { ScopeChanges } from '../send/script-host'
import type { ConsoleEntry, ConsoleFinish, ScriptEvents } from '../send/console-entry'
import type { ScriptsReport } from '../send/send-pipeline'
import type { GithubLink } from '../linked/github'
import type { SchemaEntry } from './graphql-schemas'
import type { InsomniaLink } from '../linked/insomnia'
import type { PostmanLink } from '../linked/postman'

/** The request a tab edits. */
export type Draft = Request

/** The open dialog: its kind and its own fields. */
export interface Modal {
  kind: string
  [field: string]: unknown
}

/** A notice shown for a few seconds. */
export interface Toast {
  id: string
  text: string
  kind: 'info' | 'error'
}

/** What the sidebar lists. */
export type SidebarView = 'collections' | 'history'

/** The send of one tab and its outcome, as the response viewer shows it. */
export interface ResponseState {
  sendId: string
  /** ms since the epoch. */
  startedAt: number
  /** The draft's method, then the prepared one once the request went out. */
  method: string
  /** The draft's URL, then the resolved one once the request went out. */
  url: string
  requestBody?: string | null
  requestBodyMode?: BodyMode
  status: 'sending' | 'done' | 'error'
  response?: HttpResponse
  /** While sending: a long body's start has come and its rest is on its way (see
   * `ArrivingResponse`); the response pane shows that start meanwhile. */
  arriving?: ArrivingResponse
  error?: string
  /** With `error`: what the views branch on, never the text; "failed" when left out. */
  errorKind?: FailureKind
  /** With `error`: a pre-request script's failure or the token's renewal kept the request from going out. */
  stoppedBy?: 'script' | 'oauth'
  /** With `error`: whether the exchange the send failed on went to the proxy (through it, or
   * trying to reach it), as its end reported it; left out while not known. */
  viaProxy?: boolean
  /** With `error` and `viaProxy`: the status with which the proxy itself refused the tunnel it
   * was asked for; left out when it refused none. */
  proxyStatus?: number
  /** When finished: what the scripts reported. */
  scripts?: ScriptsReport
}

/** Whose OAuth 2.0 tokens `storeToken` sets: a container (`ownerId`), or else a saved request
 * and the tabs showing it or named by `tabId`. */
export interface TokenOwner {
  ownerId?: string | null
  requestId?: string | null
  tabId?: string | null
}

/** What the store needs of the desktop shell besides commands. */
export interface StoreHost {
  /** A warning with two buttons; true for the confirming one. */
  confirm: (o: { title: string; message: string; okLabel: string; cancelLabel: string }) => Promise<boolean>
  /** The open-file dialog for one file: the chosen path, or null when cancelled. */
  openFile?: (o: { title?: string; filters?: Array<{ name: string; extensions: string[] }> }) => Promise<string | null>
  /** The save-file dialog, starting from a proposed name; null when cancelled. Without it
   * nothing can be saved to a file. */
  chooseSavePath?: (o: { title?: string; defaultPath?: string }) => Promise<string | null>
  /** Opens a web page in the system's browser. */
  openUrl?: (url: string) => Promise<void>
}

/** The state of the main window and the actions that change it. */
export interface AppStore
  extends TreeActions,
    EnvironmentActions,
    SendActions,
    ConsoleActions,
    HistoryActions,
    ScriptActions,
    PlainSendActions,
    DialogActions,
    EditorActions,
    ResponseActions,
    LinkedActions {
  loaded: boolean
  /** The schemas of GraphQL endpoints by endpoint key (`schemaKey`); empty at each start, never
   * saved. */
  graphqlSchemas: Record<string, SchemaEntry>
  /**
   * Loads or reloads the schema of the tab's endpoint with the workspace and settings of now;
   * resolves when done and never rejects: a failure goes into the entry, which keeps the schema
   * it held. Does nothing without a key, or while the key's introspection is already running.
   */
  loadGraphqlSchema: (tab: Tab) => Promise<void>
  /** The linked services' conversations, over the store's api. */
  postman: PostmanLink
  github: GithubLink
  insomnia: InsomniaLink
  appInfo: AppInfo | null
  workspace: Workspace
  /** Newest first. */
  history: HistoryEntry[]
  settings: Settings
  /** In tab-bar order. */
  tabs: Tab[]
  activeTabId: string | null
  /** By tab id. */
  responses: Record<string, ResponseState>
  /** Tree rows by node id. */
  expanded: Record<string, boolean>
  sidebarView: SidebarView
  modal: Modal | null
  /** The notices shown now, oldest first; each goes when its own time is up. */
  toasts: Toast[]
  renamingId: string | null
  /** The tab whose URL field takes the caret when it is next shown: a tab just made by `newTab`. */
  urlFocusTabId: string | null
  /** Oldest first; memory only. */
  console: ConsoleEntry[]
  /** Where the workspace's writes stand: an edit is on disk only once this is "saved" again. */
  workspaceWrite: StoreWriteState

  /** First load of the main window: app information and the four stores, in parallel. */
  init: () => Promise<void>
  /** Shows a notice: info for 3 s, error for 6 s. */
  notify: (text: string, kind?: 'info' | 'error') => void
  openModal: (modal: Modal | null) => void
  closeModal: () => void
  setSidebarView: (view: SidebarView) => void
  /** Sets a tree row's expansion, or flips it without a value. */
  toggleExpanded: (id: string, value?: boolean) => void
  setRenaming: (id: string | null) => void
  updateSettings: (patch: Partial<Settings>) => void
  resetSettings: () => void
  /** Replaces the workspace's collections. */
  setCollections: (collections: Collection[]) => void

  /** A scratch tab (or one holding `draft`, marked dirty), made active, its URL field to take
   * the caret. */
  newTab: (draft?: Draft) => void
  /** The URL field of `tabId` took the caret: no later showing of it takes it again. */
  urlFocused: (tabId: string) => void
  /** Shows the tab of a saved request, opening one when none shows it; an unknown id does nothing. */
  openRequest: (requestId: string) => void
  setActiveTab: (id: string | null) => void
  /** Makes the tab `step` places away active, wrapping; needs two tabs. */
  cycleTab: (step: number) => void
  /** Resolves to true once the tab is gone (an unknown id counts as closed), false when the
   * user kept it. */
  closeTab: (id: string) => Promise<boolean>
  /** Closes the other tabs in order; stops at the first one the user keeps. */
  closeOtherTabs: (id: string) => Promise<void>
  /** Replaces a tab's draft by `fn(draft)`. With `autoSave`, a saved request's tab writes
   * through to the tree and stays clean; otherwise the tab becomes dirty. */
  updateDraft: (tabId: string, fn: (draft: Draft) => Draft) => void
  /** `updateDraft` with another request, keeping the draft's id and a saved request's name. */
  replaceDraft: (tabId: string, request: Request) => void
  /** Writes a saved request and answers true, or opens the save dialog and answers false. */
  saveTab: (id: string) => boolean
  /** Saves the draft as a new request at the end of a collection or folder; the tab then shows it. */
  saveTabAs: (tabId: string, containerId: string, name: string) => void

  /** Writes the tokens of `auth` into the owner's OAuth 2.0 settings, keeping the rest. */
  storeToken: (owner: TokenOwner, auth: Auth) => void
  /** Saves the tab's finished response as an example of its draft; null without one. */
  saveExample: (tabId: string, name?: string) => Example | null
  /**
   * Merges an import into the workspace and shows the added and updated collections expanded.
   * Clean tabs of saved requests that are still there show the merged request; a cURL request
   * opens in a new unsaved tab.
   */
  applyImport: (result: ImportResult, mode?: MergeMode, matchById?: boolean) => MergeStats
  /** Writes every pending store change now; resolves when the writes are done. `progress` hears
   * of each step the writes take. */
  flushPersistence: (progress?: () => void) => Promise<void>
  /** The stores with a change not yet on disk: waiting, being written, or whose last write
   * failed. */
  unsavedStores: () => StoreName[]
  /** The stores whose last write failed, with its error text; a store leaves once a write of it
   * lands or while a newer one is under way. */
  storeWriteFailures: () => Partial<Record<StoreName, string>>
}

/** The store's Send and Cancel of a tab. */
export interface SendActions {
  /**
   * Sends the tab's draft through the send pipeline; resolves when the send has ended and its
   * response state, console entry and history entry are stored. Does nothing for a missing tab,
   * an MCP entry's tab, or a tab whose send is still running.
   */
  send: (tabId: string) => Promise<void>
  /** Cancels the tab's running send, wherever it is: scripts, preparation or the native send. */
  cancel: (tabId: string) => void
}

/** Sends that are not a tab's send. */
export interface PlainSendActions {
  /** Sends a prepared request as it is through the native send: no scripts, no token renewal,
   * no console entry, no history. Rejects with the send's error. */
  sendPlain: (request: SendRequest) => Promise<HttpResponse>
}

/** The store's console list actions. Ids that name no entry change nothing. */
export interface ConsoleActions {
  /** Appends an entry, keeping the newest max(1, `consoleLimit`); a failed entry opens the
   * console when `consoleOpenOnError` is on. */
  pushConsoleEntry: (entry: ConsoleEntry) => void
  /** Ends an entry: its state, and its response (bodies dropped when `consoleCaptureBodies` is
   * off; none when the patch has none) and error. */
  finishConsoleEntry: (id: string, patch: ConsoleFinish) => void
  /** Sets an entry's request as a cURL command (the renderer loads on first use, after the
   * first send's entry is made). */
  setConsoleCurl: (id: string, curl: string) => void
  /** Appends the events of script logs, errors and tests, at ms since `startedAt`. */
  addScriptEvents: (id: string, startedAt: number, scripts: ScriptEvents) => void
  /** Appends a trace event to its console entry ("progress" only when the setting wants it). */
  addTrace: (event: TraceEvent) => void
  /** Removes every console entry that is not running. */
  clearConsole: () => void
}

/** The store's history actions. */
export interface HistoryActions {
  /** Opens a history entry's request in a new scratch tab. */
  openHistory: (historyId: string) => void
  deleteHistory: (historyId: string) => void
  clearHistory: () => void
}

/** The keys of a collection or folder that `updateContainer` may set. */
export type ContainerPatch = Partial<Omit<Collection, 'id' | 'kind' | 'items'>>

/** The store's tree editing actions. Ids that name nothing make them do nothing. */
export interface TreeActions {
  /** Appends a collection and shows it expanded; without a name it is put into rename mode.
   * Returns its id. */
  addCollection: (name?: string) => string
  /** Appends "New Folder" to a collection or folder and puts it into rename mode. */
  addFolder: (parentId: string) => void
  /** Appends a request with the default method, opens it and puts it into rename mode. */
  addRequest: (parentId: string) => void
  /** `addRequest` with an MCP server entry. */
  addMcpRequest: (parentId: string) => void
  /** Renames a node to the trimmed name, and the drafts of the tabs showing it; a blank name
   * does nothing. */
  renameNode: (id: string, name: string) => void
  /** Copies a node under new ids as "{name} Copy": a collection at the end of the list, a
   * folder or request right after itself. A copied request is opened. */
  duplicateNode: (id: string) => void
  /** Removes a node of any kind; the tabs of the requests in it become unsaved scratch tabs. */
  deleteNode: (id: string) => void
  /** Moves a folder or request into a collection or folder, at `index` of the target's items
   * as they are before the move (at the end without one). Moving a collection, into a request,
   * or into the node itself or anything inside it does nothing. */
  moveNode: (id: string, targetId: string, index?: number) => void
  /** Sets the patch's keys on a collection or folder. */
  updateContainer: (id: string, patch: ContainerPatch) => void
}

/** Where environments live: "global", or the id of a collection. */
export type EnvironmentScope = 'global' | string

/** The store's environment actions. Ids that name nothing make them do nothing. */
export interface EnvironmentActions {
  /** Appends a global environment ("New Environment" without a name); returns its id. */
  addEnvironment: (name?: string) => string
  /** Sets the patch's keys on a global environment. */
  updateEnvironment: (id: string, patch: Partial<Omit<Environment, 'id'>>) => void
  /** Appends a copy of a global environment as "{name} Copy" under a new id; the rest,
   * variable ids and origin included, is copied. */
  duplicateEnvironment: (id: string) => void
  /** Moves an environment to another scope. One that was active at its source becomes active
   * at the destination when nothing is active there. */
  moveEnvironment: (id: string, to: EnvironmentScope) => void
  /** Makes a new environment in the scope, makes it active there and opens it for editing. */
  createEnvironment: (scope: EnvironmentScope) => void
  /** Appends a copy under new ids and without its origin; named "{name} Copy" in its own scope.
   * No active environment changes. */
  copyEnvironment: (id: string, to: EnvironmentScope) => void
  /** Removes a global environment; none is active afterwards if it was. */
  deleteEnvironment: (id: string) => void
  /** Sets the active global environment; null for none. */
  setActiveEnvironment: (id: string | null) => void
  /** Replaces the global variables. */
  setGlobals: (globals: Variable[]) => void
}

/** What a script phase leaves in the workspace. */
export interface ScriptActions {
  /** Writes a phase's variable changes into the workspace of this moment, for a request of
   * `collectionId` (null for none). Environment changes with no active environment to take
   * them are dropped with a notice. */
  applyScriptChanges: (collectionId: string | null, changes: ScopeChanges) => void
}

/** A cookie of the native jar, as the cookies dialog lists it. */
export type { CookieRecord }

/** What the dialogs ask of the shell and of the native cookie jar. */
export interface DialogActions {
  /** Asks in the shell's warning dialog; true for the confirming button (false when the
   * dialog could not be shown). */
  confirm: (o: { title: string; message: string; okLabel: string; cancelLabel: string }) => Promise<boolean>
  /** The cookies of the jar; null after a failure, which is shown as an error notice. */
  listCookies: () => Promise<CookieRecord[] | null>
  /** The cookies of the jar, for a caller that reports a failure itself: it rejects with the
   * reason and shows nothing. */
  readCookieJar: () => Promise<CookieRecord[]>
  /** Removes the cookie stored under exactly this domain, path and name; false after a
   * failure, which is shown as an error notice. */
  removeCookie: (c: Pick<CookieRecord, 'domain' | 'path' | 'name'>) => Promise<boolean>
  /** Empties the jar; false after a failure, which is shown as an error notice. */
  clearCookies: () => Promise<boolean>
  /** Puts a whole new workspace in place (a transfer of variables between scopes builds one). */
  replaceWorkspace: (workspace: Workspace) => void
}

/** What the request, body and auth editors ask of the desktop. */
export interface EditorActions {
  /** Opens the open-file dialog for one file; the chosen path, or null when cancelled (always
   * null in a store whose host has no such dialog). */
  chooseFile: (title?: string) => Promise<string | null>
  /** A new token set for the config ("get": by its grant, the browser grants through the
   * sign-in window; "refresh": from its refresh token), with the current settings. Rejects
   * with the OAuth client's error text. */
  fetchOAuthToken: (action: 'get' | 'refresh', config: OAuth2Config, vars: VariableMap) => Promise<TokenSet>
}

/** What the response viewer does beyond the screen. */
export interface ResponseActions {
  /**
   * Asks where to save a response body, proposing `fileName`, and writes it there: a base64
   * body as its bytes, else the text. Notice "Saved response"; a failure becomes an error
   * notice; a cancelled dialog does nothing. Resolves once done.
   */
  saveResponseBody: (body: { bodyText: string | null; bodyBase64: string | null }, fileName: string) => Promise<void>
  /** How the configured proxy asked this send's end for a password (`proxyPasswordAsk`) while
   * none is held, neither in the credential store nor in the proxy URL; null when it asked for
   * none or one is held. */
  proxyWantsPassword: (end: ProxyEnd) => Promise<ProxyPasswordAsk | null>
}

/** The store's `setState`, as the slices get it. */
export type SetState = StoreApi<AppStore>['setState']
/** The store's `getState`, as the slices get it. */
export type GetState = StoreApi<AppStore>['getState']

/** What the import, GitHub and code dialogs ask of the desktop: files and the web browser. The
 * linked services' conversations are the store's `postman`, `github` and `insomnia`. */
export interface LinkedActions {
  /** The open-file dialog for one JSON or text file; null when cancelled or unavailable. */
  chooseImportFile: () => Promise<string | null>
  /** The bytes of a file the user picked, whatever their encoding, as base64 (decoded where
   * the file is read, off the page's thread when it is large). */
  readFileBase64: (path: string) => Promise<string>
  /** Asks where to save, proposing `defaultPath`, and writes the text (or what `text` gives)
   * there. True when written, false when cancelled, null after a failure (shown as an error
   * notice). */
  saveTextFile: (defaultPath: string, text: string | (() => Promise<string>)) => Promise<boolean | null>
  /** Opens a web page in the system's browser; a failure is an error notice. */
  openWebPage: (url: string) => void
}
