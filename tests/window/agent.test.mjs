// Agent access end to end: the real window turns it on, agents connect the way
// a coding agent does (the MCP SDK's stdio client starting `tavrin
// --mcp-bridge`), the window's dialogs answer their requests, and turning it
// off ends every connection.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { APP, appEnv, runApp, startApp, tempDir, waitFor } from './harness.mjs'
import { git, makeRepo } from './fixtures.mjs'

const require = createRequire(new URL('../../frontend/package.json', import.meta.url))
const { Client } = require('@modelcontextprotocol/sdk/client/index.js')
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js')

const CATALOGUE = JSON.parse(fs.readFileSync(new URL('../agent_tools/catalogue.json', import.meta.url), 'utf8'))
const INSTRUCTIONS =
  'Tavrin is the git client the user runs on this machine. Through it you reach the repositories the user ' +
  'allowed you to, organised as they are in their library (profile \u203a project \u203a repository), and you ' +
  'get, in one call, what would otherwise mean visiting every folder: which repositories are behind, have ' +
  'unpushed branches or uncommitted work. Git itself is still there for anything else. Each repository carries ' +
  "its own agent instructions (AGENTS.md, CLAUDE.md): read them as you would. Credential prompts are the user's " +
  'to answer in Tavrin, never yours.'
const NOT_RUNNING =
  'Tavrin is not running, or agent access is off. Start Tavrin and turn agent access on in its Settings.'
const SESSION = '5f1c2a9e-77aa-4b1e-9c3d-0123456789ab'

// The library: "site" asks before changes and pushes, "docs" is read only,
// "tools" pushes without asking; the remembered session may push in "site".
function prepare(dir, dataDir) {
  const cmd = path.join(path.dirname(APP), 'tavrin-cmd')
  const run = (name, args) =>
    JSON.parse(execFileSync(cmd, ['--data-dir', dataDir, name, JSON.stringify(args)], { encoding: 'utf8' }))
  const profileId = run('create_profile', { name: 'Work', color: '#336699' }).profiles[0].id
  const ids = {}
  for (const name of ['site', 'docs', 'tools']) {
    const repo = makeRepo(path.join(dir, name), [{ 'README.md': `${name}\n` }])
    if (name === 'site') {
      git(repo, 'tag', 'v1')
      git(repo, 'branch', 'feature')
      fs.writeFileSync(path.join(repo, 'a.txt'), 'new\n')
    }
    const lib = run('add_repository', { profileId, projectId: null, path: repo })
    ids[name] = lib.repos.find((r) => r.name === name).id
  }
  const policy = {
    tavrin: {},
    profiles: {},
    projects: {},
    repos: {
      [ids.site]: { read: 'allow', fetch: 'allow', working_tree: 'ask', remote: 'ask' },
      [ids.docs]: { read: 'allow' },
      [ids.tools]: { read: 'allow', remote: 'allow' },
    },
    sessions: {
      [SESSION]: { label: 'claude', folder: null, first_seen: 1, last_seen: 1, repos: { [ids.site]: { push: 'allow' } } },
    },
  }
  fs.writeFileSync(path.join(dataDir, 'agent-access.json'), JSON.stringify(policy, null, 2))
  return ids
}

describe('agent access', () => {
  let app
  let dir
  let ids
  const bridges = []

  before(async () => {
    dir = tempDir('tavrin-agents-')
    app = await startApp({ prepare: (dataDir) => (ids = prepare(dir, dataDir)) })
    await app.mounted()
  })

  after(async () => {
    for (const b of bridges) await b.client.close().catch(() => {})
    await app?.stop()
    if (dir) fs.rmSync(dir, { recursive: true, force: true })
  })

  // An agent in folder `name` below the test's folder, connected through the bridge.
  async function connect(name, session) {
    const cwd = path.join(dir, name)
    fs.mkdirSync(cwd, { recursive: true })
    const env = { ...appEnv(app.home), AI_AGENT: 'claude' }
    if (session) env.CLAUDE_CODE_SESSION_ID = session
    const transport = new StdioClientTransport({
      command: APP,
      args: ['--mcp-bridge', `--data-dir=${app.dataDir}`],
      env,
      cwd,
      stderr: 'pipe',
    })
    const client = new Client({ name: 'window-test', version: '1.0.0' })
    await client.connect(transport)
    const proc = transport._process
    const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })))
    const bridge = { client, exited, cwd, label: `claude \u00b7 ${name}` }
    bridges.push(bridge)
    return bridge
  }

  const call = (bridge, name, args) => bridge.client.callTool({ name, arguments: args }, undefined, { timeout: 60000 })
  const textOf = (result) => result.content.map((c) => c.text).join('')
  const staged = () => git(path.join(dir, 'site'), 'diff', '--cached', '--name-only')

  it('turns on after its dialog, with the counts of the library', async () => {
    const before = await app.call('agent_access_status')
    assert.equal(before.enabled, false)
    assert.deepEqual([before.open, before.change, before.push, before.push_unasked], [3, 2, 2, 1])

    const answered = app.invoke('enable_agent_access', {})
    const shown = await app.dialog('Agent access')
    assert.deepEqual(shown, {
      kind: 'message',
      title: 'Agent access',
      text:
        'Agents that connect to Tavrin will reach 3 repositories: they can change 2, push in 2 (1 without asking).' +
        '\n\nThey never see your keys or passphrases, and anything they change shows in Tavrin. Turn agent access on?',
      buttons: ['Cancel', 'Turn on'],
    })
    await assert.rejects(app.press('Session permissions', 'Turn on'), /no open dialog Session permissions/)
    await app.press('Agent access', 'Turn on')
    const r = await answered
    assert.equal(r.ok, true, r.error)
    const status = JSON.parse(r.json)
    assert.equal(status.enabled, true)
    assert.equal(status.connected, false)
    assert.equal(status.setup_command, `claude mcp add tavrin -- ${APP} --mcp-bridge --data-dir=${app.dataDir}`)
    const sock = fs.statSync(path.join(app.dataDir, 'mcp.sock'))
    assert.ok(sock.isSocket())
    assert.equal(sock.mode & 0o777, 0o600)
  })

  it('serves an agent through the bridge', async () => {
    const agent = await connect('work')
    assert.deepEqual(agent.client.getServerVersion(), { name: 'tavrin', version: '0.2.0' })
    assert.equal(agent.client.getInstructions(), INSTRUCTIONS)
    const { tools } = await agent.client.listTools()
    assert.equal(tools.length, 35)
    assert.deepEqual(JSON.parse(JSON.stringify(tools)), CATALOGUE)

    const status = await waitFor(async () => {
      const s = await app.call('agent_access_status')
      return s.agents.length === 1 ? s : null
    }, 10000, 'the agent in the status')
    assert.equal(status.connected, true)
    assert.equal(status.agents[0].label, agent.label)
    assert.equal(status.agents[0].folder, agent.cwd)

    const listed = await call(agent, 'list_repositories', {})
    assert.ok(!listed.isError, textOf(listed))
    const rows = listed.structuredContent.repositories
    assert.deepEqual(
      rows.map((r) => [r.place, r.path]),
      ['site', 'docs', 'tools'].map((n) => [`Work \u203a ${n}`, path.join(dir, n)]),
    )
    assert.deepEqual(rows[0].asks_first, ['push', 'push_tag', 'stage', 'stash', 'stash_apply', 'unstage'])

    const refs = await call(agent, 'list_refs', { repo_id: ids.site })
    assert.ok(!refs.isError, textOf(refs))
    const site = path.join(dir, 'site')
    assert.equal(refs.structuredContent.current_branch, 'main')
    assert.equal(refs.structuredContent.head, git(site, 'rev-parse', 'HEAD'))
    assert.deepEqual(refs.structuredContent.branches.map((b) => b.name).sort(), ['feature', 'main'])
    assert.deepEqual(refs.structuredContent.tags, ['v1'])
  })

  it('refuses a push the policy does not allow, and logs it once', async () => {
    const [agent] = bridges
    const refused = await call(agent, 'push', { repo_id: ids.docs })
    assert.equal(refused.isError, true)
    const want = "Work \u203a docs doesn't let agents use push: the user can allow it in Tavrin (Settings \u203a Agent access)"
    assert.equal(textOf(refused), want)
    const logDir = path.join(app.dataDir, 'activity')
    const lines = fs
      .readdirSync(logDir)
      .filter((f) => f.endsWith('.jsonl'))
      .flatMap((f) => fs.readFileSync(path.join(logDir, f), 'utf8').split('\n').filter(Boolean))
      .map((l) => JSON.parse(l))
      .filter((e) => e.text === want)
    assert.equal(lines.length, 1)
    assert.equal(lines[0].kind, 'error')
    assert.equal(lines[0].agent, true)
    assert.equal(lines[0].agent_name, agent.label)
    assert.equal(lines[0].agent_id, 1)
    assert.equal(lines[0].repo_id, ids.docs)
  })

  it('asks before staging, and a Cancel leaves the index alone', async () => {
    const [agent] = bridges
    for (const [button, result, index] of [
      ['Cancel', 'The user declined. Nothing was changed.', ''],
      ['Allow', null, 'a.txt'],
    ]) {
      const pending = call(agent, 'stage', { repo_id: ids.site, paths: ['a.txt'] })
      const shown = await app.dialog('Change requested by an agent')
      assert.equal(shown.text, `${agent.label} asks to stage a.txt in Work \u203a site.`)
      assert.deepEqual(shown.buttons, ['Cancel', 'Allow'])
      await app.press('Change requested by an agent', button)
      const answer = await pending
      if (result) {
        assert.equal(answer.isError, true)
        assert.equal(textOf(answer), result)
      } else {
        assert.ok(!answer.isError, textOf(answer))
      }
      assert.equal(staged(), index)
    }
  })

  it('gives a remembered session its extra rights only once the user confirms', async () => {
    for (const [name, button, where] of [
      ['first', 'Cancel', 'asks_first'],
      ['second', 'Allow', 'allowed'],
    ]) {
      const agent = await connect(name, SESSION)
      const pending = call(agent, 'list_repositories', {})
      const shown = await app.dialog('Session permissions')
      assert.equal(
        shown.text,
        `${agent.label} wants the extra permissions you gave its session.\n\n` +
          `This connection: session 5f1c2a9e, folder ${agent.cwd}, connected just now.\n\n` +
          'Extra permissions:\nWork \u203a site: push\n\nThat includes pushing or discarding without asking.\n\n' +
          "An agent can claim any session's id: allow only if this is that session. Yes lasts until it disconnects.",
      )
      assert.deepEqual(shown.buttons, ['Cancel', 'Allow'])
      await app.press('Session permissions', button)
      const listed = await pending
      assert.ok(!listed.isError, textOf(listed))
      const site = listed.structuredContent.repositories.find((r) => r.id === ids.site)
      assert.ok(site[where].includes('push'), `${name}: ${JSON.stringify(site)}`)
      // Asked once per connection.
      assert.ok(!(await call(agent, 'list_repositories', {})).isError)
      assert.deepEqual(await app.dialogs(), [])
    }
  })

  it('turning off ends every connection', async () => {
    assert.equal(bridges.length, 3)
    const status = await app.call('disable_agent_access')
    assert.equal(status.enabled, false)
    assert.equal(status.connected, false)
    const ended = await Promise.race([
      Promise.all(bridges.map((b) => b.exited)),
      new Promise((resolve) => setTimeout(() => resolve(null), 2000)),
    ])
    assert.ok(ended, 'a bridge still runs 2 s after access went off')
    for (const e of ended) assert.deepEqual(e, { code: 0, signal: null })
    assert.equal(fs.existsSync(path.join(app.dataDir, 'mcp.sock')), false)
    const late = await runApp(['--mcp-bridge', `--data-dir=${app.dataDir}`])
    assert.equal(late.code, 1)
    assert.equal(late.err, `${NOT_RUNNING}\n`)
  })
})
