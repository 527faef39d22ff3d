// This window's central store.
import { api } from '../api'
import { dialogs } from '../shell'
import { createAppStore } from '../store/store'

export const appStore = createAppStore(api, { confirm: dialogs.confirm })

// Under the test bridge the end-to-end tests drive the store, as they drive the shell layer.
if ((globalThis as { __ZEMBRA_BRIDGE__?: unknown }).__ZEMBRA_BRIDGE__) Object.assign(globalThis, { __zembraStore: appStore })
