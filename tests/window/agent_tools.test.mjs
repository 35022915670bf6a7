// The agent tools that ask in the window's own dialogs, end to end: an agent
// connected through the bridge with the MCP SDK pushes and discards, and the
// test answers the dialogs as the user would.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { APP, appEnv, startApp, tempDir } from './harness.mjs'
import { bareRemote, git, makeRepo } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Client } = require('@modelcontextprotocol/sdk/client/index.js')
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js')

// "site" with its bare origin: pushes and discards ask first.
function prepare(dir, dataDir) {
  const cmd = path.join(path.dirname(APP), 'tavrin-cmd')
  const run = (name, args) =>
    JSON.parse(execFileSync(cmd, ['--data-dir', dataDir, name, JSON.stringify(args)], { encoding: 'utf8' }))
  const profileId = run('create_profile', { name: 'Work', color: '#336699' }).profiles[0].id
  const site = makeRepo(path.join(dir, 'site'), [{ 'README.md': 'site\n' }])
  bareRemote(site, path.join(dir, 'origin.git'))
  const id = run('add_repository', { profileId, projectId: null, path: site }).repos[0].id
  const policy = {
    tavrin: {},
    profiles: {},
    projects: {},
    repos: { [id]: { read: 'allow', fetch: 'allow', working_tree: 'allow', remote: 'ask', destructive: 'ask' } },
    sessions: {},
  }
  fs.writeFileSync(path.join(dataDir, 'agent-access.json'), JSON.stringify(policy, null, 2))
  return id
}

describe('agent tools with dialogs of their own', () => {
  let app
  let dir
  let id
  let agent
  let site
  let origin

  before(async () => {
    dir = tempDir('tavrin-agent-tools-')
    site = path.join(dir, 'site')
    origin = path.join(dir, 'origin.git')
    app = await startApp({ prepare: (dataDir) => (id = prepare(dir, dataDir)) })
    await app.mounted()
    const on = app.invoke('enable_agent_access', {})
    await app.dialog('Agent access')
    await app.press('Agent access', 'Turn on')
    const r = await on
    assert.equal(r.ok, true, r.error)

    const cwd = path.join(dir, 'work')
    fs.mkdirSync(cwd, { recursive: true })
    const transport = new StdioClientTransport({
      command: APP,
      args: ['--mcp-bridge', `--data-dir=${app.dataDir}`],
      env: { ...appEnv(app.home), AI_AGENT: 'claude' },
      cwd,
      stderr: 'pipe',
    })
    const client = new Client({ name: 'window-test', version: '1.0.0' })
    await client.connect(transport)
    agent = { client, label: 'claude \u00b7 work' }
  })

  after(async () => {
    await agent?.client.close().catch(() => {})
    await app?.stop()
    if (dir) fs.rmSync(dir, { recursive: true, force: true })
  })

  const call = (name, args) =>
    agent.client.callTool({ name, arguments: { repo_id: id, ...args } }, undefined, { timeout: 60000 })
  const textOf = (result) => result.content.map((c) => c.text).join('')
  const entries = async () => (await app.call('log_read', { scope: 'repo', repoId: id, limit: 200 })).entries

  it('asks before a push: Cancel leaves origin as it was, Push pushes with one entry', async () => {
    fs.writeFileSync(path.join(site, 'b.txt'), 'b\n')
    git(site, 'add', 'b.txt')
    git(site, 'commit', '-q', '-m', 'Add b')
    const short = git(site, 'rev-parse', '--short=7', 'HEAD')
    const before = git(origin, 'rev-parse', 'main')
    const logged = (await entries()).length
    for (const [button, refusal] of [
      ['Cancel', 'The user declined. Nothing was pushed.'],
      ['Push', null],
    ]) {
      const pending = call('push', {})
      const shown = await app.dialog('Push requested by an agent')
      assert.deepEqual(shown, {
        kind: 'message',
        title: 'Push requested by an agent',
        text: `${agent.label} asks to push in Work \u203a site:\n\nPush 1 commit from main to origin/main.\n  ${short} Add b`,
        buttons: ['Cancel', 'Push'],
      })
      await app.press('Push requested by an agent', button)
      const answer = await pending
      if (refusal) {
        assert.equal(answer.isError, true)
        assert.equal(textOf(answer), refusal)
        assert.equal(git(origin, 'rev-parse', 'main'), before)
      } else {
        assert.ok(!answer.isError, textOf(answer))
        assert.equal(git(origin, 'rev-parse', 'main'), git(site, 'rev-parse', 'HEAD'))
      }
    }
    const added = (await entries()).slice(logged) // oldest first
    const texts = added.map((e) => e.text)
    assert.equal(texts.filter((t) => t.startsWith('Pushed')).length, 1, JSON.stringify(texts))
    assert.equal(texts.filter((t) => t === 'Declined: Push requested by an agent').length, 1, JSON.stringify(texts))
  })

  it('lists what a discard throws away, and keeps it in Kept', async () => {
    fs.writeFileSync(path.join(site, 'README.md'), 'changed\n')
    fs.writeFileSync(path.join(site, 'new.txt'), 'new\n')
    const pending = call('discard_changes', {})
    const shown = await app.dialog('Discard requested by an agent')
    assert.equal(
      shown.text,
      `${agent.label} asks to discard changes in Work \u203a site:\n\nREADME.md\nnew.txt (new: deleted)` +
        '\n\nThey go back to the last commit; what goes is kept 30 days in Kept.',
    )
    assert.deepEqual(shown.buttons, ['Cancel', 'Discard'])
    await app.press('Discard requested by an agent', 'Discard')
    const answer = await pending
    assert.ok(!answer.isError, textOf(answer))
    assert.equal(fs.readFileSync(path.join(site, 'README.md'), 'utf8'), 'site\n')
    assert.equal(fs.existsSync(path.join(site, 'new.txt')), false)
    const kept = await app.call('list_kept', { path: site })
    assert.equal(kept.length, 1)
    assert.equal(kept[0].kind, 'work')
    assert.equal(git(site, 'show', `${kept[0].refname}:README.md`), 'changed')
  })
})
