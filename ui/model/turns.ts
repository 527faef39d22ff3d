// Long work on the page goes in slices, with the page's own tasks between them.

/** Lets the page's other tasks (input, painting) run before the work goes on. A message
 * channel's task comes with no timer's delay, where nested timers wait at least 4 ms each. */
export const nextTurn = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      channel.port2.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
