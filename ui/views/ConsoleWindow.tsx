// The detached console window's root view.

/** Shows "Connecting to Zembra…" until the main window's console arrives. */
export default function ConsoleWindow() {
  return <div className="loading">Connecting to Zembra…</div>
}
