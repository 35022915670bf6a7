// A relay for the fleet's tests, on 127.0.0.1 only. It admits machines, issues
// Boss certificates, carries relays and sends presence notices, and lets a test
// steer it (refusals, silence, delays, junk, forged frames, restarts) through
// control messages: `relay.control({cmd, ...})` when imported, or JSON lines on
// standard input (one answer line each) when run as a program. Every frame in
// and out is logged with its connection; the program prints the log as JSON
// lines on standard output.
//
//   node relay.mjs [--password P] [--code C] [--keys FILE] [--tls-cert PEM --tls-key PEM]
//
// The program prints {"answer": ...} for `info` first, then one {"answer": ...}
// line per control line and {"log": {seq, log, conn, machine, text, opened}}
// lines for frames ("in", "out", "held" while silent) and for "open" and
// "close" of connections. A connection is chosen by `conn` ("c1") or by
// `machine`; without either, every connection. Control messages ({"cmd": ...}):
//   info, members, log {since}             what the relay is and knows
//   refuse {name, reason}                  admission of that name is refused (reason null: no more)
//   revoke {machine}                       presence to everyone, then "revoked" to it
//   drop {conn|machine}                    the connection cut without a close frame
//   close {conn|machine, code, reason}     a close frame
//   silent {on}                            nothing at all is sent (held frames are logged)
//   delay {seconds}                        answers to requests wait this long, still in order
//   ping {every}, binary {every}           every N seconds to every connection (0 stops)
//   junk {conn|machine, text}              a text message that is no frame
//   restart {keys}                         the same port with fresh keys ("same", or {box, sign})
//   welcome_join_string {value}            welcomes carry this join string (null: the real one)
//   cert {lifetime, machine, signature}    overrides in certificates from now on (none: clear)
//   resend {seq, conn|machine}             a logged text frame again (to its connection by default)
//   forge {conn|machine, frame | undelivered {id, reason} | relay {id, from, to, sealed | secret, for, peer}}
//   tell {conn|machine, message}           a FromServer message sealed for that machine
//   seal {secret, their, text|bytes}, open {secret, their, sealed}   boxes (the relay's own key without secret)
//   sign {machine, session, expires}       a certificate signed with the relay's key, and its text
//   digest {kind: fingerprint, box, sign | kind: opaque_key, key, text}
//   keypair {secret}                       a box key pair, fresh or from its secret
//   probe {name, join, password, code, secret, answers}   a scripted machine joins (or says hello);
//                                          answers maps a command to {"Ok": value} or {"Err": text}
//   probe_command {probe}, probe_call {probe, to, command, args, timeout},
//   probe_event {probe, to, kind, data}, probe_inbox {probe, since}, probe_close {probe}
// A failed control message answers {"error": text}.
import fs from 'node:fs'
import https from 'node:https'
import readline from 'node:readline'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'
import * as c from './crypto.mjs'
import { Probe } from './probe.mjs'

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url))
const { WebSocketServer } = require('ws')

const HOST = '127.0.0.1'

export class Relay {
  constructor(opts = {}) {
    this.password = opts.password ?? 'fleet password'
    this.code = opts.code ?? '123456'
    this.tls = opts.tls // {cert, key} PEM texts: a wss listener beside the plain one
    this.keys = c.serverKeys(opts.keys)
    this.members = new Map() // name -> {name, box_key, online, last_seen, version, revoked}
    this.conns = new Map() // id -> connection record
    this.log = []
    this.onLog = opts.onLog ?? null
    this.seq = 0
    this.connSeq = 0
    this.refusals = new Map() // asked name -> reason
    this.silent = false
    this.delaySeconds = 0
    this.welcomeJoinString = null
    this.certOverride = {}
    this.timers = []
    this.port = 0
    this.wssPort = 0
    this.probes = new Map() // name asked for -> Probe steered through control messages
  }

  get fingerprint() {
    return c.fingerprint(this.keys.boxPublic, this.keys.signPublic)
  }
  get joinString() {
    return `tvr+ws://${HOST}:${this.port}#${this.fingerprint}`
  }
  get tlsJoinString() {
    return this.wssPort ? `tvr://localhost:${this.wssPort}#${this.fingerprint}` : null
  }
  get url() {
    return `ws://${HOST}:${this.port}`
  }

  async start() {
    this.server = await listen(new WebSocketServer({ host: HOST, port: this.port }), (ws) => this.accept(ws))
    this.port = this.server.address().port
    if (this.tls) {
      this.https = https.createServer({ cert: this.tls.cert, key: this.tls.key })
      this.secure = new WebSocketServer({ server: this.https })
      this.secure.on('connection', (ws) => this.accept(ws))
      await new Promise((resolve, reject) => {
        this.https.once('error', reject)
        this.https.listen(this.wssPort, HOST, resolve)
      })
      this.wssPort = this.https.address().port
    }
    return this
  }

  async stop() {
    for (const p of this.probes.values()) p.ws?.terminate()
    this.probes.clear()
    for (const t of this.timers) clearInterval(t)
    this.timers = []
    for (const conn of this.conns.values()) conn.ws.terminate()
    await new Promise((r) => this.server.close(() => r()))
    if (this.secure) {
      this.secure.close()
      await new Promise((r) => this.https.close(() => r()))
    }
  }

  record(entry) {
    const line = { seq: ++this.seq, ...entry }
    this.log.push(line)
    if (this.onLog) this.onLog(line)
    return line
  }

  // ---- Connections ----

  accept(ws) {
    const conn = { id: `c${++this.connSeq}`, ws, challenge: c.randomId(), machine: null, box: null, session: null }
    conn.chain = Promise.resolve()
    this.conns.set(conn.id, conn)
    this.record({ log: 'open', conn: conn.id })
    ws.on('message', (data, isBinary) => this.receive(conn, data, isBinary))
    ws.on('close', (code, reason) => this.closed(conn, code, reason.toString()))
    ws.on('error', () => {})
    this.send(conn, { type: 'challenge', challenge: conn.challenge, server_box: this.keys.boxPublic, server_sign: this.keys.signPublic })
  }

  closed(conn, code, reason) {
    this.conns.delete(conn.id)
    this.record({ log: 'close', conn: conn.id, machine: conn.machine, code, reason })
    const m = conn.machine && this.members.get(conn.machine)
    if (m && m.online && ![...this.conns.values()].some((o) => o.machine === m.name)) {
      m.online = false
      m.last_seen = Math.floor(Date.now() / 1000)
      this.presence(m)
    }
  }

  // Text as it goes out; `opened` is what a sealed answer holds, for the log.
  sendText(conn, text, opened) {
    if (this.silent) {
      this.record({ log: 'held', conn: conn.id, machine: conn.machine, text, ...(opened ? { opened } : {}) })
      return
    }
    if (conn.ws.readyState !== conn.ws.OPEN) return
    this.record({ log: 'out', conn: conn.id, machine: conn.machine, text, ...(opened ? { opened } : {}) })
    conn.ws.send(text)
  }

  send(conn, frame, opened) {
    this.sendText(conn, JSON.stringify(frame), opened)
  }

  tell(conn, msg, box = conn.box) {
    this.send(conn, { type: 'from_server', sealed: c.sealJson(this.keys.box.secretKey, box, msg) }, msg)
  }

  // Answers to requests leave in the order the requests came, after the delay.
  answer(conn, msg) {
    const wait = this.delaySeconds * 1000
    const box = conn.box // a refusal forgets the sender before its answer leaves
    conn.chain = conn.chain
      .then(() => new Promise((r) => setTimeout(r, wait)))
      .then(() => this.tell(conn, msg, box))
      .catch((e) => this.record({ log: 'fault', conn: conn.id, fault: e.message }))
  }

  receive(conn, data, isBinary) {
    const text = data.toString('utf8')
    if (isBinary) {
      this.record({ log: 'in', conn: conn.id, machine: conn.machine, binary: c.b64(data) })
      return
    }
    const entry = this.record({ log: 'in', conn: conn.id, machine: conn.machine, text })
    let frame
    try {
      frame = JSON.parse(text)
    } catch {
      entry.fault = 'not json'
      return
    }
    if (frame?.type === 'to_server') return this.request(conn, frame, entry)
    if (frame?.type === 'relay') return this.relay(conn, frame, entry)
    entry.fault = 'unexpected frame'
  }

  request(conn, frame, entry) {
    let msg
    try {
      if (conn.box && conn.box !== frame.sender) throw new Error('another sender')
      msg = c.openJson(this.keys.box.secretKey, frame.sender, frame.sealed)
    } catch (e) {
      entry.fault = e.message
      return
    }
    entry.opened = msg
    if (!conn.machine) {
      if (msg.type !== 'join' && msg.type !== 'hello') {
        entry.fault = 'not admitted'
        return
      }
      conn.box = frame.sender
      return this.admit(conn, msg)
    }
    switch (msg.type) {
      case 'take_command': {
        if (msg.password !== this.password) return this.answer(conn, { type: 'refused', reason: 'wrong password' })
        if (msg.code !== this.code) return this.answer(conn, { type: 'refused', reason: 'wrong code' })
        conn.session = c.randomId()
        return this.answer(conn, { type: 'command', cert: this.cert(conn) })
      }
      case 'renew':
        if (!conn.session) return this.answer(conn, { type: 'refused', reason: 'no Boss session' })
        return this.answer(conn, { type: 'command', cert: this.cert(conn) })
      case 'drop_command':
        conn.session = null
        return this.answer(conn, { type: 'fleet', machines: this.machines() })
      case 'get_fleet':
        return this.answer(conn, { type: 'fleet', machines: this.machines() })
      case 'revoke': {
        if (!conn.session) return this.answer(conn, { type: 'error', message: 'not in command' })
        const name = msg.machine ?? conn.machine
        if (!this.members.has(name)) return this.answer(conn, { type: 'error', message: `no machine ${name}` })
        this.revoke(name)
        return this.answer(conn, { type: 'fleet', machines: this.machines() })
      }
      default:
        return this.answer(conn, { type: 'error', message: `unknown request ${msg.type}` })
    }
  }

  admit(conn, msg) {
    const refuse = (reason) => {
      this.answer(conn, { type: 'refused', reason })
      conn.box = null
    }
    if (msg.challenge !== conn.challenge) return refuse('wrong challenge')
    const asked = String(msg.name ?? '')
    if (this.refusals.has(asked)) return refuse(this.refusals.get(asked))
    let m
    if (msg.type === 'join') {
      if (msg.password !== this.password) return refuse('wrong password')
      if (msg.code !== this.code) return refuse('wrong code')
      const same = [...this.members.values()].find((x) => x.box_key === conn.box)
      if (same && same.name === asked) {
        m = same
      } else {
        let name = asked || 'machine'
        for (let n = 2; this.members.has(name); n++) name = `${asked || 'machine'}-${n}`
        m = { name, box_key: conn.box, online: false, last_seen: null, version: null, revoked: false }
        this.members.set(name, m)
      }
    } else {
      m = this.members.get(asked)
      if (!m || m.box_key !== conn.box) return refuse('unknown machine')
    }
    if (m.revoked) return refuse('revoked')
    conn.machine = m.name
    const changed = !m.online || m.version !== (msg.version ?? null)
    m.online = true
    m.version = msg.version ?? null
    m.last_seen = Math.floor(Date.now() / 1000)
    this.answer(conn, {
      type: 'welcome',
      machine: m.name,
      join_string: this.welcomeJoinString ?? this.joinString,
      fleet: this.machines(),
    })
    // The others hear of the machine once its welcome is out, so nothing they
    // relay to it can come before its welcome.
    if (changed) conn.chain = conn.chain.then(() => this.presence(m, conn))
  }

  cert(conn) {
    const o = this.certOverride
    const machine = o.machine ?? conn.machine
    const expires = Math.floor(Date.now() / 1000) + (o.lifetime ?? 3600)
    const cert = c.signCert(this.keys.sign.secretKey, machine, conn.session, expires)
    if (o.signature != null) cert.signature = o.signature
    return cert
  }

  relay(conn, frame, entry) {
    if (!conn.machine) {
      entry.fault = 'not admitted'
      return
    }
    const out = { ...frame, from: conn.machine }
    const target = [...this.conns.values()].find((o) => o.machine === frame.to && o !== conn)
    const member = this.members.get(frame.to)
    if (!target || !member || member.revoked) {
      const reason = member ? `${frame.to} is offline` : `no machine ${frame.to}`
      return this.send(conn, { type: 'undelivered', id: frame.id, reason })
    }
    // The fields other than `from` go on as they came, in the order they came.
    const ordered = {}
    for (const k of Object.keys(frame)) ordered[k] = out[k]
    if (!('from' in ordered)) ordered.from = conn.machine
    this.send(target, ordered)
  }

  machines() {
    return [...this.members.values()].map(info)
  }

  presence(m, except) {
    for (const conn of this.conns.values())
      if (conn.machine && conn !== except) this.tell(conn, { type: 'presence', machine: info(m) })
  }

  revoke(name) {
    const m = this.members.get(name)
    m.revoked = true
    this.presence(m)
    for (const conn of this.conns.values()) if (conn.machine === name) this.tell(conn, { type: 'revoked' })
  }

  // ---- Steering ----

  pick(cmd) {
    const list = [...this.conns.values()].filter((o) =>
      cmd.conn ? o.id === cmd.conn : cmd.machine ? o.machine === cmd.machine : true,
    )
    if (!list.length) throw new Error(`no connection ${cmd.conn ?? cmd.machine ?? ''}`.trim())
    return list
  }

  probe(cmd) {
    const p = this.probes.get(cmd.probe)
    if (!p) throw new Error(`no probe ${cmd.probe}`)
    return p
  }

  every(seconds, fn) {
    const t = setInterval(fn, seconds * 1000)
    this.timers.push(t)
    return t
  }

  async control(cmd) {
    try {
      return await this.steer(cmd)
    } catch (e) {
      return { error: e.message }
    }
  }

  async steer(cmd) {
    switch (cmd.cmd) {
      case 'info':
        return { port: this.port, wss_port: this.wssPort || null, join_string: this.joinString, tls_join_string: this.tlsJoinString, fingerprint: this.fingerprint, server_box: this.keys.boxPublic, server_sign: this.keys.signPublic, keys: this.keys.saved }
      case 'members':
        return { machines: this.machines(), connections: [...this.conns.values()].map((o) => ({ conn: o.id, machine: o.machine })) }
      case 'log':
        return { log: this.log.slice(cmd.since ?? 0) }
      case 'refuse':
        if (cmd.reason == null) this.refusals.delete(cmd.name)
        else this.refusals.set(cmd.name, cmd.reason)
        return { ok: true }
      case 'revoke':
        if (!this.members.has(cmd.machine)) throw new Error(`no machine ${cmd.machine}`)
        this.revoke(cmd.machine)
        return { ok: true }
      case 'drop':
        for (const o of this.pick(cmd)) o.ws.terminate()
        return { ok: true }
      case 'close':
        for (const o of this.pick(cmd)) o.ws.close(cmd.code ?? 1000, cmd.reason ?? '')
        return { ok: true }
      case 'silent':
        this.silent = cmd.on !== false
        return { ok: true }
      case 'delay':
        this.delaySeconds = Number(cmd.seconds ?? 0)
        return { ok: true }
      case 'ping':
      case 'binary': {
        const kind = cmd.cmd
        if (!cmd.every) {
          this.timers = this.timers.filter((t) => t.kind !== kind || (clearInterval(t), false))
          return { ok: true }
        }
        const t = this.every(cmd.every, () => {
          for (const o of this.conns.values()) {
            if (this.silent || o.ws.readyState !== o.ws.OPEN) continue
            this.record({ log: 'out', conn: o.id, machine: o.machine, [kind]: true })
            if (kind === 'ping') o.ws.ping()
            else o.ws.send(Buffer.from('binary'), { binary: true })
          }
        })
        t.kind = kind
        return { ok: true }
      }
      case 'junk':
        for (const o of this.pick(cmd)) this.sendText(o, cmd.text ?? 'this is no frame')
        return { ok: true }
      case 'restart': {
        await this.stop()
        this.keys = c.serverKeys(cmd.keys === 'same' ? this.keys.saved : cmd.keys)
        await this.start()
        return this.steer({ cmd: 'info' })
      }
      case 'welcome_join_string':
        this.welcomeJoinString = cmd.value ?? null
        return { ok: true }
      case 'cert':
        this.certOverride = { lifetime: cmd.lifetime ?? undefined, machine: cmd.machine ?? undefined, signature: cmd.signature ?? undefined }
        return { ok: true }
      case 'resend': {
        const line = this.log.find((l) => l.seq === cmd.seq)
        if (!line || line.text === undefined) throw new Error(`no frame ${cmd.seq}`)
        for (const o of this.pick(cmd.conn || cmd.machine ? cmd : { conn: line.conn })) this.sendText(o, line.text)
        return { ok: true }
      }
      case 'forge': {
        // A whole frame, or an "undelivered" or a relay with a chosen id and `from`.
        let frame = cmd.frame
        if (cmd.undelivered) frame = { type: 'undelivered', id: cmd.undelivered.id, reason: cmd.undelivered.reason }
        if (cmd.relay) {
          const r = cmd.relay
          const sealed = r.sealed ?? c.sealJson(c.boxPair(r.secret).secretKey, r.for, r.peer)
          frame = { type: 'relay', id: r.id, from: r.from, to: r.to ?? cmd.machine, sealed }
        }
        for (const o of this.pick(cmd)) this.send(o, frame)
        return { ok: true, frame }
      }
      case 'tell':
        for (const o of this.pick(cmd)) this.tell(o, cmd.message)
        return { ok: true }
      case 'seal': {
        const pair = cmd.secret ? c.boxPair(cmd.secret) : this.keys.box
        const bytes = cmd.bytes !== undefined ? c.unb64(cmd.bytes) : Buffer.from(cmd.text ?? '', 'utf8')
        return { sealed: c.seal(pair.secretKey, cmd.their, bytes), public: c.b64(pair.publicKey) }
      }
      case 'open': {
        const pair = cmd.secret ? c.boxPair(cmd.secret) : this.keys.box
        const plain = c.open(pair.secretKey, cmd.their, cmd.sealed)
        return { text: plain.toString('utf8'), bytes: c.b64(plain) }
      }
      case 'sign': {
        const cert = c.signCert(this.keys.sign.secretKey, cmd.machine, cmd.session, cmd.expires)
        return { cert, text: c.certText(cmd.machine, cmd.session, cmd.expires), server_sign: this.keys.signPublic }
      }
      case 'digest':
        if (cmd.kind === 'fingerprint') return { value: c.fingerprint(cmd.box, cmd.sign) }
        if (cmd.kind === 'opaque_key') return { value: c.opaqueKey(cmd.key, cmd.text) }
        throw new Error(`unknown digest ${cmd.kind}`)
      case 'probe': {
        // A scripted machine on this relay: `answers` maps a command to {"Ok": value} or {"Err": text}.
        const script = {}
        for (const [command, r] of Object.entries(cmd.answers ?? {})) script[command] = () => ('Err' in r ? r : r.Ok)
        const p = new Probe({ name: cmd.name, secret: cmd.secret, version: cmd.version, script })
        const answer = await p.connect(this.url, { join: cmd.join !== false, password: cmd.password ?? this.password, code: cmd.code ?? this.code })
        this.probes.set(cmd.name, p)
        return { machine: p.name, public: p.publicKey, secret: c.b64(p.keys.secretKey), answer }
      }
      case 'probe_command':
        return { answer: await this.probe(cmd).takeCommand(cmd.password ?? this.password, cmd.code ?? this.code) }
      case 'probe_call': {
        const p = this.probe(cmd)
        const reply = p.call(cmd.to, cmd.command, cmd.args ?? null)
        const late = new Promise((r) => setTimeout(() => r({ error: 'no reply' }), (cmd.timeout ?? 10) * 1000))
        const result = await Promise.race([reply, late])
        return result.error ? result : { result }
      }
      case 'probe_event':
        return { id: this.probe(cmd).event(cmd.to, cmd.kind, cmd.data ?? null) }
      case 'probe_inbox':
        return { inbox: this.probe(cmd).inbox.slice(cmd.since ?? 0) }
      case 'probe_close':
        await this.probe(cmd).close()
        this.probes.delete(cmd.probe)
        return { ok: true }
      case 'keypair': {
        const pair = c.boxPair(cmd.secret)
        return { secret: c.b64(pair.secretKey), public: c.b64(pair.publicKey) }
      }
      default:
        throw new Error(`unknown command ${cmd.cmd}`)
    }
  }
}

function info(m) {
  return { name: m.name, box_key: m.box_key, online: m.online, last_seen: m.last_seen, version: m.version, revoked: m.revoked }
}

function listen(wss, onConnection) {
  return new Promise((resolve, reject) => {
    wss.once('error', reject)
    wss.once('listening', () => resolve(wss))
    wss.on('connection', onConnection)
  })
}

export async function startRelay(opts) {
  return new Relay(opts).start()
}

// ---- As a program ----

function options(argv) {
  const o = {}
  for (let i = 0; i < argv.length; i += 2) o[argv[i].replace(/^--/, '')] = argv[i + 1]
  return o
}

async function main() {
  const o = options(process.argv.slice(2))
  const print = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')
  const relay = new Relay({
    password: o.password,
    code: o.code,
    keys: o.keys ? JSON.parse(fs.readFileSync(o.keys, 'utf8')) : undefined,
    tls: o['tls-cert'] ? { cert: fs.readFileSync(o['tls-cert']), key: fs.readFileSync(o['tls-key']) } : undefined,
    onLog: (line) => print({ log: line }),
  })
  await relay.start()
  print({ answer: await relay.control({ cmd: 'info' }) })
  const rl = readline.createInterface({ input: process.stdin })
  let queue = Promise.resolve()
  rl.on('line', (line) => {
    queue = queue.then(async () => {
      let cmd
      try {
        cmd = JSON.parse(line)
      } catch {
        return print({ answer: { error: 'not json' } })
      }
      print({ answer: await relay.control(cmd) })
    })
  })
  rl.on('close', () => queue.then(() => relay.stop()).then(() => process.exit(0)))
}

if (process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) {
  main().catch((e) => {
    process.stderr.write(`${e.stack}\n`)
    process.exit(1)
  })
}
