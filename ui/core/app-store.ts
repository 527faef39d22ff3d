// This window's central store.
import { api } from '../api'
import { createAppStore } from './store'

export const appStore = createAppStore(api)
