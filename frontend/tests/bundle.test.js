// @vitest-environment node
// What the page loads before its first screen: the entry chunk and the chunks
// it imports statically. Only the Library belongs there; every other screen
// comes with import() when it is first opened.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { build } from 'vite'

const root = fileURLToPath(new URL('..', import.meta.url))

async function chunks() {
  const out = await build({ root, logLevel: 'silent', build: { write: false } })
  return (Array.isArray(out) ? out : [out]).flatMap((o) => o.output).filter((c) => c.type === 'chunk')
}

// The source files (relative to src/) of the chunks reached from `start` by static imports.
function loadedWith(start, byName) {
  const seen = new Set()
  const files = new Set()
  const walk = (chunk) => {
    if (seen.has(chunk.fileName)) return
    seen.add(chunk.fileName)
    for (const id of chunk.moduleIds) {
      const m = /\/frontend\/src\/(.+?)(\?.*)?$/.exec(id)
      if (m) files.add(m[1])
    }
    for (const name of chunk.imports) walk(byName.get(name))
  }
  walk(start)
  return files
}

describe('the first bundle', () => {
  it('holds the Library and the frame, and no other screen', { timeout: 60000 }, async () => {
    const all = await chunks()
    const byName = new Map(all.map((c) => [c.fileName, c]))
    const entries = all.filter((c) => c.isEntry)
    expect(entries).toHaveLength(1)
    const first = loadedWith(entries[0], byName)
    expect(first).toContain('views/HomeView.vue')
    expect(first).toContain('App.vue')
    const lazy = [
      'views/RepoView.vue',
      'views/SettingsView.vue',
      'views/KestrowView.vue',
      'components/HelpPane.vue',
      'components/merge/MergeView.vue',
    ]
    for (const file of lazy) expect(first, file).not.toContain(file)
    // Nor the components only those screens show.
    for (const file of first) expect(file, file).not.toMatch(/^components\/(repo|merge|settings|fleet|help)\//)
    // Each of them is still in the build, in a chunk of its own reached by import().
    const dynamic = new Set(all.flatMap((c) => c.dynamicImports))
    for (const file of lazy) {
      const home = all.find((c) => c.moduleIds.some((id) => id.endsWith('/frontend/src/' + file)))
      expect(home, file).toBeTruthy()
      expect(dynamic.has(home.fileName), file).toBe(true)
    }
  })
})

// The build leaves the Options API out of Vue: a component written with it
// would mount without its data, methods or hooks.
describe('the components', () => {
  const vueFiles = (dir) =>
    fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
      const p = path.join(dir, e.name)
      return e.isDirectory() ? vueFiles(p) : e.name.endsWith('.vue') ? [p] : []
    })

  it('each have their script as <script setup>', () => {
    const files = vueFiles(path.join(root, 'src'))
    expect(files.length).toBeGreaterThan(0)
    for (const file of files) {
      const scripts = fs.readFileSync(file, 'utf8').match(/<script\b[^>]*>/g) ?? []
      for (const tag of scripts) expect(tag, path.relative(root, file)).toMatch(/\bsetup\b/)
    }
  })
})
