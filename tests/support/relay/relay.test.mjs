// The test relay keeps the contract the fleet relies on: challenge first,
// admission, asks answered in order with signed certificates, relays with
// `from` rewritten or "undelivered", presence and "revoked".
import { test, describe, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startRelay } from './relay.mjs'
import { Probe } from './probe.mjs'
import * as c from './crypto.mjs'

const PASSWORD = 'correct horse'
const CODE = '424242'

async function waitFor(fn, ms = 5000) {
  for (const end = Date.now() + ms; !fn(); await new Promise((r) => setTimeout(r, 20)))
    if (Date.now() > end) throw new Error('timed out')
}

async function joined(relay, name, script) {
  const p = new Probe({ name, script })
  const answer = await p.connect(relay.url, { join: true, password: PASSWORD, code: CODE, expectFingerprint: relay.fingerprint })
  assert.equal(answer.type, 'welcome', JSON.stringify(answer))
  return p
}

describe('admission', () => {
  let relay
  before(async () => (relay = await startRelay({ password: PASSWORD, code: CODE })))
  after(() => relay.stop())

  test('the challenge comes first and names the keys of the join string', async () => {
    const p = new Probe({ name: 'first' })
    await p.connect(relay.url, { join: true, password: PASSWORD, code: CODE })
    assert.equal(p.frames[0].type, 'challenge')
    assert.equal(Object.keys(p.frames[0]).join(','), 'type,challenge,server_box,server_sign')
    assert.equal(relay.joinString, `tvr+ws://127.0.0.1:${relay.port}#${c.fingerprint(p.frames[0].server_box, p.frames[0].server_sign)}`)
    await p.close()
  })

  test('a wrong password, a wrong code and a stale challenge are refused', async () => {
    for (const [password, code, reason] of [
      ['wrong', CODE, 'wrong password'],
      [PASSWORD, '000000', 'wrong code'],
    ]) {
      const p = new Probe({ name: 'x' })
      const a = await p.connect(relay.url, { join: true, password, code })
      assert.deepEqual(a, { type: 'refused', reason })
      await p.close()
    }
    // A join that carries another connection's challenge.
    const first = await joined(relay, 'first-of-two')
    const second = new Probe({ name: 'second' })
    const answer = await second.connect(relay.url, { join: true, password: PASSWORD, code: CODE, challenge: first.server.challenge })
    assert.deepEqual(answer, { type: 'refused', reason: 'wrong challenge' })
    await Promise.all([first.close(), second.close()])
  })

  test('names are made unique, a known machine says hello, a refused name gets the reason', async () => {
    const a = await joined(relay, 'twin')
    const b = await joined(relay, 'twin')
    assert.equal(a.name, 'twin')
    assert.notEqual(b.name, 'twin')
    const secret = c.b64(b.keys.secretKey)
    await b.close()
    const again = new Probe({ name: b.name, secret })
    assert.equal((await again.connect(relay.url)).machine, b.name)
    const stranger = new Probe({ name: b.name })
    assert.deepEqual(await stranger.connect(relay.url), { type: 'refused', reason: 'unknown machine' })

    await relay.control({ cmd: 'refuse', name: 'banned', reason: 'not today' })
    const banned = new Probe({ name: 'banned' })
    assert.deepEqual(await banned.connect(relay.url, { join: true, password: PASSWORD, code: CODE }), { type: 'refused', reason: 'not today' })
    await Promise.all([a.close(), again.close(), stranger.close(), banned.close()])
  })
})

describe('asks, relays and notices', () => {
  let relay
  before(async () => (relay = await startRelay({ password: PASSWORD, code: CODE })))
  after(() => relay.stop())

  test('a call between two probes arrives with `from` set and its reply returns', async () => {
    const boss = await joined(relay, 'boss')
    const member = await joined(relay, 'member', { echo: (args) => ({ got: args }) })
    boss.members.set('member', member.publicKey)
    member.members.set('boss', boss.publicKey)
    assert.equal((await boss.takeCommand(PASSWORD, CODE)).type, 'command')
    const result = await boss.call('member', 'echo', { n: 1 })
    assert.deepEqual(result, { Ok: { got: { n: 1 } } })

    const delivered = member.inbox.find((m) => m.peer?.type === 'call')
    assert.equal(delivered.relay.from, 'boss')
    assert.equal(delivered.relay.to, 'member')
    // Sent with "from": "" and every other field unchanged.
    const sent = relay.log.find((l) => l.log === 'in' && l.machine === 'boss' && l.text.includes('"relay"'))
    const raw = JSON.parse(sent.text)
    assert.equal(raw.from, '')
    assert.deepEqual({ ...raw, from: 'boss' }, delivered.relay)
    await Promise.all([boss.close(), member.close()])
  })

  test('a relay to an offline or unknown name gets "undelivered" with its id', async () => {
    const a = await joined(relay, 'lonely')
    const gone = await joined(relay, 'gone')
    a.members.set('gone', gone.publicKey)
    await gone.close()
    await a.until(() => a.inbox.some((m) => m.from_server?.type === 'presence' && !m.from_server.machine.online))
    a.members.set('nobody', gone.publicKey)
    for (const to of ['gone', 'nobody']) {
      const id = a.sendPeer(to, { type: 'event', kind: 'status', data: null })
      const u = await a.next((f) => f.type === 'undelivered' && f.id === id)
      assert.equal(Object.keys(u).join(','), 'type,id,reason')
    }
    await a.close()
  })

  test('three asks are answered in request order, also when answers are delayed', async () => {
    const p = await joined(relay, 'asker')
    await relay.control({ cmd: 'delay', seconds: 0.2 })
    const answers = await Promise.all([
      p.ask({ type: 'take_command', password: 'wrong', code: CODE }),
      p.ask({ type: 'take_command', password: PASSWORD, code: CODE }),
      p.ask({ type: 'renew' }),
    ])
    await relay.control({ cmd: 'delay', seconds: 0 })
    assert.deepEqual(answers[0], { type: 'refused', reason: 'wrong password' })
    assert.equal(answers[1].type, 'command')
    assert.equal(answers[2].type, 'command')
    assert.equal(answers[2].cert.session, answers[1].cert.session)
    for (const { cert } of answers.slice(1)) {
      assert.equal(cert.machine, 'asker')
      assert.ok(c.verifyCert(relay.keys.signPublic, cert))
      assert.ok(cert.expires > Date.now() / 1000)
    }
    await p.close()
  })

  test('a revoke sends presence, then "revoked"', async () => {
    const watcher = await joined(relay, 'watcher')
    const victim = await joined(relay, 'victim')
    const mark = victim.inbox.length
    assert.deepEqual(await relay.control({ cmd: 'revoke', machine: 'victim' }), { ok: true })
    await victim.until(() => victim.inbox.slice(mark).some((m) => m.from_server?.type === 'revoked'))
    const seen = victim.inbox.slice(mark).map((m) => m.from_server.type)
    assert.deepEqual(seen, ['presence', 'revoked'])
    assert.equal(victim.inbox[mark].from_server.machine.revoked, true)
    const notice = await watcher.until(() =>
      watcher.inbox.find((m) => m.from_server?.type === 'presence' && m.from_server.machine.name === 'victim' && m.from_server.machine.revoked),
    )
    assert.equal(notice.from_server.machine.name, 'victim')
    await Promise.all([watcher.close(), victim.close()])
  })
})

describe('steering', () => {
  let relay
  before(async () => (relay = await startRelay({ password: PASSWORD, code: CODE })))
  after(() => relay.stop())

  test('silence holds every frame back and logs it, so a test can prove nothing was sent', async () => {
    await relay.control({ cmd: 'silent', on: true })
    const p = new Probe({ name: 'muted' })
    await assert.rejects(p.connect(relay.url, { join: true, password: PASSWORD, code: CODE }).then(() => null), /timed out/)
    assert.equal(p.frames.length, 0)
    assert.ok(relay.log.some((l) => l.log === 'held' && l.text.includes('"challenge"')))
    await relay.control({ cmd: 'silent', on: false })
    p.close()
  })

  test('certificate overrides, a forged relay and a restart with other keys on the same port', async () => {
    const p = await joined(relay, 'steered')
    await relay.control({ cmd: 'cert', lifetime: -5, machine: 'someone', signature: 'AAAA' })
    const { cert } = await p.takeCommand(PASSWORD, CODE)
    await relay.control({ cmd: 'cert' })
    assert.equal(cert.machine, 'someone')
    assert.equal(cert.signature, 'AAAA')
    assert.ok(cert.expires < Date.now() / 1000)

    const sender = c.boxPair()
    p.members.set('ghost', c.b64(sender.publicKey))
    const forged = await relay.control({
      cmd: 'forge',
      machine: 'steered',
      relay: { id: 'chosen-id', from: 'ghost', secret: c.b64(sender.secretKey), for: p.publicKey, peer: { type: 'event', kind: 'x', data: 1 } },
    })
    assert.equal(forged.ok, true)
    const got = await p.until(() => p.inbox.find((m) => m.relay?.id === 'chosen-id'))
    assert.equal(got.relay.from, 'ghost')
    assert.deepEqual(got.peer, { type: 'event', kind: 'x', data: 1 })

    const before = await relay.control({ cmd: 'info' })
    const after = await relay.control({ cmd: 'restart' })
    assert.equal(after.port, before.port)
    assert.notEqual(after.fingerprint, before.fingerprint)
    assert.equal((await p.closed).code, 1006)
    const q = new Probe({ name: 'later' })
    await q.connect(relay.url, { join: true, password: PASSWORD, code: CODE, expectFingerprint: after.fingerprint })
    await q.close()
  })

  test('junk, pings, binary, a resent frame, another join string and a close with a code', async () => {
    await relay.control({ cmd: 'welcome_join_string', value: 'tvr://elsewhere#sha256:' + '0'.repeat(64) })
    const p = await joined(relay, 'poked')
    await relay.control({ cmd: 'welcome_join_string' })
    const welcome = p.inbox.find((m) => m.from_server?.type === 'welcome').from_server
    assert.equal(welcome.join_string, 'tvr://elsewhere#sha256:' + '0'.repeat(64))

    await relay.control({ cmd: 'junk', machine: 'poked', text: '{"type":' })
    await p.until(() => p.frames.find((f) => f.junk === '{"type":'))

    await relay.control({ cmd: 'ping', every: 0.05 })
    await relay.control({ cmd: 'binary', every: 0.05 })
    await p.until(() => p.pings >= 2 && p.binaries >= 2, 5000, 'pings and binary messages')
    await relay.control({ cmd: 'ping', every: 0 })
    await relay.control({ cmd: 'binary', every: 0 })

    const sent = relay.log.find((l) => l.log === 'out' && l.conn && l.text?.includes('"from_server"') && l.machine === 'poked')
    const before = p.frames.length
    await relay.control({ cmd: 'resend', seq: sent.seq })
    await p.until(() => p.frames.length > before)
    assert.equal(JSON.stringify(p.frames.at(-1)), sent.text)

    await relay.control({ cmd: 'close', machine: 'poked', code: 4001, reason: 'go away' })
    assert.deepEqual(await p.closed, { code: 4001, reason: 'go away' })
    await waitFor(() => relay.log.some((l) => l.log === 'close' && l.machine === 'poked'))
    assert.deepEqual(await relay.control({ cmd: 'junk', machine: 'poked' }), { error: 'no connection poked' })
  })
})
