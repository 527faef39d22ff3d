// Fetches a large answer that the native side handed over and parses it off the page's
// thread, so a big response never stalls the page.
self.onmessage = async (event: MessageEvent<{ url: string }>) => {
  try {
    const response = await fetch(event.data.url, { cache: 'no-store' })
    if (!response.ok) throw new Error(`The answer could not be fetched (${response.status})`)
    self.postMessage({ ok: true, value: JSON.parse(await response.text()) })
  } catch (e) {
    self.postMessage({ ok: false, error: e instanceof Error ? e.message : String(e) })
  }
}
