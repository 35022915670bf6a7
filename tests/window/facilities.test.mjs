// The shell's facilities as the page reaches them: through the command channel,
// checked by the core before the shell opens anything.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, tempDir } from './harness.mjs'

describe('shell facilities', () => {
  let app
  let dir

  before(async () => {
    dir = tempDir('tavrin-facility-')
    const repo = path.join(dir, 'repo')
    execFileSync('git', ['init', '-q', '-b', 'main', repo], {
      env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
    })
    fs.writeFileSync(path.join(dir, 'secret.txt'), 'outside\n')
    fs.symlinkSync(path.join(dir, 'secret.txt'), path.join(repo, 'out.txt'))
    app = await startApp()
    await app.mounted()
    const lib = await app.invoke('create_profile', { name: 'Work', color: '#336699' })
    assert.equal(lib.ok, true, lib.error)
    const profileId = JSON.parse(lib.json).profiles[0].id
    const added = await app.invoke('add_repository', { profileId, projectId: null, path: repo })
    assert.equal(added.ok, true, added.error)
  })

  after(async () => {
    await app?.stop()
    if (dir) fs.rmSync(dir, { recursive: true, force: true })
  })

  function shell(name, args) {
    return app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.tavrin.postMessage(JSON.stringify({ shell: arguments[0], args: arguments[1] }))
         .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e && e.message) }))`,
      name,
      args,
    )
  }

  it('refuses what lies outside the library and every address', async () => {
    const cases = [
      ['open_path', { path: '/etc/hostname' }, 'lies in no repository'],
      ['open_path', { path: path.join(dir, 'repo', 'out.txt') }, 'lies in no repository'],
      ['open_path', { path: 'fleet://laptop/https%3A%2F%2Fexample.com%2Fr.git' }, 'not an address'],
      ['show_in_folder', { paths: [path.join(dir, 'repo'), 'https://example.com/'] }, 'not an address'],
      ['open_url', { url: 'https://example.com/' }, 'the shell has no facility open_url'],
    ]
    for (const [name, args, want] of cases) {
      const r = await shell(name, args)
      assert.equal(r.ok, false, `${name} ${JSON.stringify(args)} was done`)
      assert.ok(r.error.includes(want), `${name}: ${r.error}`)
    }
  })

  it('writes the clipboard', async () => {
    assert.deepEqual(await shell('write_clipboard', { text: 'a1b2c3d' }), { ok: true, value: 'null' })
  })
})
