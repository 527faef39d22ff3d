import { describe, expect, it } from 'vitest'
import { platformLabel } from './platform-label'
import { releaseNotes } from './release-notes'
import { versionInfoText } from './AboutDialog'

describe('platformLabel', () => {
  it.each([
    ['x86_64-pc-windows-msvc', 'Windows x64'],
    ['aarch64-apple-darwin', 'macOS ARM64'],
    ['x86_64-unknown-linux-gnu', 'Linux x64'],
    ['riscv64gc-unknown-linux-gnu', 'Linux riscv64gc'],
    ['wasm32-unknown-unknown', 'wasm32-unknown-unknown wasm32'],
  ])('%s', (target, label) => expect(platformLabel(target)).toBe(label))
})

describe('About', () => {
  const info = {
    name: 'Zembra', version: '0.1.16', build: 'abc1234', commitDate: '2026-12-01', target: 'x86_64-unknown-linux-gnu',
    shellVersion: '2.42.4', copyright: 'Copyright © 2026 Kestrov', dataDir: '/home/u/.local/share/com.kestrov.zembra',
  }
  it('copies the version lines, leaving out a missing commit date', () => {
    expect(versionInfoText(info)).toBe(
      'Zembra 0.1.16 (abc1234)\nCommit date: 2026-12-01\nPlatform: Linux x64 (x86_64-unknown-linux-gnu)\nWebKitGTK 2.42.4',
    )
    expect(versionInfoText({ ...info, commitDate: '' })).toBe(
      'Zembra 0.1.16 (abc1234)\nPlatform: Linux x64 (x86_64-unknown-linux-gnu)\nWebKitGTK 2.42.4',
    )
  })
  it('lists the 32 release notes', () => {
    expect(releaseNotes).toHaveLength(32)
    expect(releaseNotes[31]).toBe('Updates that install themselves, with Check for Updates whenever you like')
  })
})
