// The platform as people name it, from the build's target triple.

/** "Windows x64", "macOS ARM64", "Linux x64"; unknown parts are shown as they are. */
export function platformLabel(target: string): string {
  const arch = target.startsWith('aarch64') ? 'ARM64' : target.startsWith('x86_64') ? 'x64' : target.split('-')[0]
  const system = target.includes('apple')
    ? 'macOS'
    : target.includes('windows')
      ? 'Windows'
      : target.includes('linux')
        ? 'Linux'
        : target
  return `${system} ${arch}`
}
