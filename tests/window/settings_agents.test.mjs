// The settings screen's agent access section on the real native side: the
// native confirmation declined and then accepted, an agent connected the way
// a coding agent does (the MCP SDK's stdio client starting `tavrin
// --mcp-bridge`) in the list and in the header, the permissions dialog opened
// from here, Disconnect and Clear all.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { APP, SCREENSHOTS, appEnv, startApp, tempDir, waitFor } from './harness.mjs'
import { makeRepo } from './fixtures.mjs'
import { reload, settingsShot } from './screens.mjs'
import { click, js, text, texts } from './page.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Client } = require('@modelcontextprotocol/sdk/client/index.js')
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js')

const OLD_SESSION = '0a1b2c3d-0000-4000-8000-000000000001'
const SESSION = '7e57c0de-1111-4222-8333-444455556666'
const DAY = 86400

// Work › Tools › site (reads, asks before changes) and Work's docs (reads);
// one session remembered 40 days ago with a rule in site.
function prepare(dir, dataDir) {
  const cmd = path.join(path.dirname(APP), 'tavrin-cmd')
  const run = (name, args) => JSON.parse(execFileSync(cmd, ['--data-dir', dataDir, name, JSON.stringify(args)], { encoding: 'utf8' }))
  const profileId = run('create_profile', { name: 'Work', color: '#336699' }).profiles[0].id
  const projectId = run('create_project', { profileId, name: 'Tools' }).projects[0].id
  const ids = {}
  for (const [name, project] of [
    ['site', projectId],
    ['docs', null],
  ]) {
    const repo = makeRepo(path.join(dir, name), [{ 'README.md': `${name}\n` }])
    ids[name] = run('add_repository', { profileId, projectId: project, path: repo }).repos.find((r) => r.name === name).id
  }
  const seen = Math.floor(Date.now() / 1000) - 40 * DAY
  const policy = {
    tavrin: {},
    profiles: {},
    projects: {},
    repos: { [ids.site]: { read: 'allow', working_tree: 'ask' }, [ids.docs]: { read: 'allow' } },
    sessions: { [OLD_SESSION]: { label: 'claude', folder: '/srv/old', first_seen: seen, last_seen: seen, repos: { [ids.site]: { push: 'ask' } } } },
  }
  fs.writeFileSync(path.join(dataDir, 'agent-access.json'), JSON.stringify(policy, null, 2))
  return ids
}

const SECTION = '#settings-agents'
const until = (app, css, want) =>
  waitFor(async () => ((await text(app, css)) === want ? true : null), 10000, `${css} to read ${want}`).catch(async (e) => {
    throw new Error(`${e.message}; it reads ${JSON.stringify(await text(app, css))}`)
  })
const shows = (app, css, what = css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, what)
const press = (app, label, scope) =>
  js(app, "const b = [...document.querySelector(arguments[1]).querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return !!b", label, scope).then(
    (ok) => assert.ok(ok, `no button ${label} in ${scope}`),
  )
const stored = (app) => JSON.parse(fs.readFileSync(path.join(app.dataDir, 'agent-access.json'), 'utf8'))
const flat = (s) => s?.replace(/\s+/g, ' ').trim() ?? null

describe('the settings screen: agent access', () => {
  let app
  let dir
  let ids
  let bridge

  before(async () => {
    dir = tempDir('tavrin-settings-agents-')
    app = await startApp({ prepare: (dataDir) => (ids = prepare(dir, dataDir)) })
    await app.mounted()
    await reload(app, '#/settings')
    await shows(app, `${SECTION} [data-testid=agent-repo]`, 'the agent section')
  })

  after(async () => {
    await bridge?.client.close().catch(() => {})
    await app?.stop()
    if (dir) fs.rmSync(dir, { recursive: true, force: true })
  })

  it('the switch stays off when the native confirmation is declined, and turns on once it is accepted', async () => {
    assert.equal(await text(app, '[data-testid=agent-state]'), 'Off')
    assert.equal(await text(app, 'header .agent'), null)
    await click(app, '[data-testid=agent-switch]')
    const shown = await app.dialog('Agent access')
    assert.deepEqual(shown.buttons, ['Cancel', 'Turn on'])
    await app.press('Agent access', 'Cancel')
    await until(app, `${SECTION} [role=status]`, 'Not turned on: the confirmation was declined.')
    assert.equal(await js(app, "return document.querySelector('[data-testid=agent-switch]').getAttribute('aria-checked')"), 'false')
    assert.equal(await text(app, '[data-testid=agent-state]'), 'Off')

    await click(app, '[data-testid=agent-switch]')
    await app.dialog('Agent access')
    await app.press('Agent access', 'Turn on')
    await until(app, '[data-testid=agent-state]', 'On — waiting for an agent')
    assert.equal(await text(app, `${SECTION} [role=status]`), null)
    assert.equal(await js(app, "return document.querySelector('[data-testid=agent-switch]').getAttribute('aria-checked')"), 'true')
    assert.equal(await text(app, 'header .agent'), 'mcp')
    const status = await app.call('agent_access_status')
    assert.equal(await text(app, '[data-setup-command]'), status.setup_command)
    assert.equal(flat(await text(app, '[data-testid=agent-counts]')), 'Open to agents: 2 · can change 1 · can push 0 (0 without asking)')
  })

  it('lists an agent connected through the bridge, with what it did since, and the header counts it', async () => {
    const cwd = path.join(dir, 'work')
    fs.mkdirSync(cwd, { recursive: true })
    const transport = new StdioClientTransport({
      command: APP,
      args: ['--mcp-bridge', `--data-dir=${app.dataDir}`],
      env: { ...appEnv(app.home), AI_AGENT: 'claude', CLAUDE_CODE_SESSION_ID: SESSION },
      cwd,
      stderr: 'pipe',
    })
    const client = new Client({ name: 'window-test', version: '1.0.0' })
    await client.connect(transport)
    const exited = new Promise((resolve) => transport._process.once('exit', (code, signal) => resolve({ code, signal })))
    bridge = { client, exited, label: 'claude · work' }

    const agent = `${SECTION} .agent`
    await until(app, `${agent} .label`, bridge.label)
    assert.equal(await text(app, '[data-testid=agent-state]'), 'On — an agent is connected')
    assert.equal(await text(app, `${agent} .folder`), cwd)
    assert.equal(await text(app, '[data-agent-activity]'), 'Nothing done yet.')
    assert.equal(await text(app, `${agent} code`), '7e57c0de…')
    assert.equal(await js(app, `return document.querySelector('${agent} code').title`), SESSION)
    assert.equal(await text(app, 'header .agent'), 'mcp')
    assert.equal(await js(app, "return document.querySelector('header .agent .count')?.dataset.count"), '1')
    assert.equal(await js(app, "return document.querySelector('header .agent').getAttribute('aria-label')"), 'MCP server, 1 connected; disconnect one or turn agent access off')
    assert.match(await js(app, "return document.querySelector('header .agent').title"), new RegExp(`an AI agent is connected .*: ${bridge.label}\\.`))

    // A refused push is one line of the agent's in the activity log.
    const refused = await client.callTool({ name: 'push', arguments: { repo_id: ids.docs } }, undefined, { timeout: 60000 })
    assert.equal(refused.isError, true)
    const want = refused.content.map((c) => c.text).join('')
    await waitFor(async () => flat(await text(app, '[data-agent-activity]'))?.includes('1 action since it connected'), 10000, 'the agent line counted')
    assert.match(flat(await text(app, '[data-agent-activity]')), new RegExp(`^Last: ${want.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} in docs at \\d\\d:\\d\\d · 1 action since it connected$`))

    // The repositories as the library groups them, each with its summary.
    assert.deepEqual(await texts(app, `${SECTION} .group h4`), ['Work › Tools', 'Work'])
    assert.deepEqual(
      await js(app, `return [...document.querySelectorAll('${SECTION} [data-testid=agent-repo]')].map((r) => r.querySelector('.name').textContent + ': ' + r.querySelector('.summary-text').textContent)`),
      ['site: Reads, changes (asks) · 1 session with its own rules', 'docs: Reads'],
    )
    // The session seen 40 days ago can be forgotten as unseen.
    assert.equal(await text(app, '[data-forget-unseen]'), 'Forget the session unseen for 30 days')
    await app.axe('settings-agents')
    await app.keyboard('settings-agents')
    await settingsShot(app, 'agents')
  })

  it('opens the permissions dialog for a repository: a cycled cell is stored, a preset that pushes without asking asks natively first', async () => {
    await click(app, `${SECTION} [data-repo="${ids.site}"] button`)
    await shows(app, '[role=dialog] [data-testid=perm-matrix]', 'the permissions dialog')
    assert.equal(await text(app, '[role=dialog] h2'), 'Agent permissions — Work › Tools › site')
    // The Fetch row's repository cell: inherit → Allow.
    const cell = "[role=dialog] [data-testid=perm-group]:nth-child(2) td:nth-last-child(2) [data-testid=perm-cell]"
    assert.equal(await js(app, `return document.querySelector('${cell}').getAttribute('aria-label')`), 'Fetch, Repository: Off, inherited')
    await click(app, cell)
    await waitFor(() => stored(app).repos[ids.site].fetch === 'allow', 10000, 'the fetch rule stored')
    await until(app, cell, 'Allow')

    const before = stored(app)
    for (const button of ['Cancel', 'Allow']) {
      await js(app, "const s = document.querySelector('[role=dialog] [data-testid=perm-preset]'); s.value = 'push_always'; s.dispatchEvent(new Event('change'))")
      const shown = await app.dialog('Allow without asking')
      assert.deepEqual(shown.buttons, ['Cancel', 'Allow'])
      await app.press('Allow without asking', button)
      if (button === 'Cancel') {
        await shows(app, '[role=dialog] [role=alert]', 'the declined preset')
        assert.deepEqual(stored(app), before)
      } else {
        await waitFor(() => stored(app).repos[ids.site].remote === 'allow', 10000, 'the preset stored')
      }
    }
    // Closed once the store has its answer (the buttons wait while it is busy).
    await waitFor(() => js(app, "return [...document.querySelectorAll('[role=dialog] button')].every((b) => !b.disabled)"), 10000, 'the dialog idle')
    await press(app, 'Close', '[role=dialog]')
    await waitFor(async () => !(await js(app, "return !!document.querySelector('[role=dialog]')")), 10000, 'the dialog closed')
    await waitFor(async () => (await text(app, `${SECTION} [data-repo="${ids.site}"] .summary-text`))?.startsWith('Reads, fetches, changes, pushes, discards'), 10000, 'the new summary')
  })

  it('Disconnect ends the agent\'s bridge; Clear all asks with the count of open repositories and clears every level and session', async () => {
    await press(app, 'Disconnect', SECTION)
    assert.deepEqual(await bridge.exited, { code: 0, signal: null })
    await shows(app, `${SECTION} [data-testid=agent-connected] .note`, 'no agent')
    assert.equal(await text(app, `${SECTION} [data-testid=agent-connected] .note`), 'Waiting for an agent. Connect one with the command below.')
    assert.equal(await text(app, 'header .agent'), 'mcp')

    const open = (await app.call('agent_access_status')).open
    assert.equal(open, 2)
    await press(app, 'Clear all', SECTION)
    await shows(app, '[role=dialog] [data-agent-clear-confirm]', 'the Clear all dialog')
    assert.equal(await text(app, '[role=dialog] h2'), 'Close every repository to agents?')
    assert.equal(
      await text(app, '[role=dialog] p'),
      "2 repositories are open to agents now; all of them close. Every level's permissions and every remembered session's rules are cleared.",
    )
    await app.axe('settings-clear-agents')
    await app.screenshot('settings-clear-agents', SCREENSHOTS)
    await click(app, '[data-agent-clear-confirm]')
    await until(app, `${SECTION} [data-testid=agent-remembered] h3 .muted`, 'none')
    assert.deepEqual(stored(app), { tavrin: {}, profiles: {}, projects: {}, repos: {}, sessions: {} })
    assert.deepEqual(await texts(app, `${SECTION} .summary-text`), ['Closed', 'Closed'])
    assert.equal(flat(await text(app, '[data-testid=agent-counts]')), 'Open to agents: 0 · can change 0 · can push 0 (0 without asking)')
    assert.equal(await js(app, "return document.querySelector('[data-agent-clear]').disabled"), true)
  })
})
