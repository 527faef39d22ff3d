// Entry module of both windows: mounts the page's root into #root.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './styles/base.css'
import './shell'

function Loading() {
  return <div className="boot-loading">Loading…</div>
}

const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Loading />
    </StrictMode>,
  )
}
