// The main window's update store over the shell's updater.
import { api } from '../api'
import { appVersion, restartProcess, updater } from '../shell'
import { createUpdates } from '../store/update-store'

export const updates = createUpdates({
  updatesEnabled: () => api.updatesEnabled(),
  check: (timeout) => updater.check(timeout),
  downloadAndInstall: (offer, onEvent) =>
    updater.downloadAndInstall(offer.rid, (e) => {
      if (e.event === 'Progress') onEvent({ event: 'Progress', data: { chunkLength: e.data.chunkLength ?? 0 } })
      else if (e.event === 'Started') onEvent({ event: 'Started', data: { contentLength: e.data.contentLength ?? null } })
      else onEvent({ event: 'Finished' })
    }),
  release: async (offer) => {
    await updater.close(offer.rid)
  },
  appVersion,
  restart: restartProcess,
})
