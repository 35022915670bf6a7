// A scripted fleet machine on the relay's own code: it joins (or says hello),
// takes command, sends calls, events and replies, answers calls from a script,
// and collects everything it opens.
import { createRequire } from 'node:module'
import * as c from './crypto.mjs'

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url))
const WebSocket = require('ws')

export class Probe {
  // script: {command: (args, call) => value | {Err: text}}; a missing command answers Err.
  constructor({ name, version = 'probe 1', secret, script = {} } = {}) {
    this.name = name
    this.version = version
    this.keys = c.boxPair(secret)
    this.publicKey = c.b64(this.keys.publicKey)
    this.script = script
    this.inbox = [] // {from_server} and {relay, peer} messages as opened, in arrival order
    this.frames = [] // every text frame received, parsed
    this.waiters = []
    this.pending = new Map() // relay id -> resolve of a call's reply
    this.asks = [] // resolves of requests, first in first out
    this.cert = null
    this.members = new Map() // name -> box key, from welcome and presence
    this.pings = 0
    this.binaries = 0
  }

  async connect(url, { join, password = '', code = '', expectFingerprint, challenge: answerWith } = {}) {
    this.ws = new WebSocket(url)
    this.ws.on('message', (data, isBinary) => {
      if (!isBinary) return this.receive(data.toString('utf8'))
      this.binaries++
      this.wake()
    })
    this.ws.on('ping', () => {
      this.pings++
      this.wake()
    })
    this.closed = new Promise((r) => this.ws.on('close', (code, reason) => r({ code, reason: reason.toString() })))
    this.ws.on('error', () => {})
    const challenge = await this.next((f) => f.type === 'challenge')
    this.server = challenge
    if (expectFingerprint && c.fingerprint(challenge.server_box, challenge.server_sign) !== expectFingerprint)
      throw new Error('the relay presented other keys')
    const text = answerWith ?? challenge.challenge
    const msg = join
      ? { type: 'join', challenge: text, name: this.name, password, code, version: this.version }
      : { type: 'hello', challenge: text, name: this.name, version: this.version }
    const answer = await this.ask(msg)
    if (answer.type === 'welcome') {
      this.name = answer.machine
      for (const m of answer.fleet) this.members.set(m.name, m.box_key)
    }
    return answer
  }

  // A request; its answer is the next answer not taken by an earlier request.
  ask(msg) {
    const p = new Promise((resolve) => this.asks.push(resolve))
    this.sendFrame({ type: 'to_server', sender: this.publicKey, sealed: c.sealJson(this.keys.secretKey, this.server.server_box, msg) })
    return p
  }

  async takeCommand(password, code) {
    const answer = await this.ask({ type: 'take_command', password, code })
    if (answer.type === 'command') this.cert = answer.cert
    return answer
  }

  sendFrame(frame) {
    this.ws.send(JSON.stringify(frame))
  }

  sendPeer(to, peer, id = c.randomId()) {
    const box = this.members.get(to)
    if (!box) throw new Error(`no box key for ${to}`)
    this.sendFrame({ type: 'relay', id, from: '', to, sealed: c.sealJson(this.keys.secretKey, box, peer) })
    return id
  }

  // A call under this probe's certificate; resolves with the reply's result,
  // or with {undelivered: reason}.
  call(to, command, args = null) {
    const id = c.randomId()
    const p = new Promise((resolve) => this.pending.set(id, resolve))
    this.sendPeer(to, { type: 'call', cert: this.cert, command, args }, id)
    return p
  }

  event(to, kind, data) {
    return this.sendPeer(to, { type: 'event', kind, data })
  }

  receive(text) {
    let frame
    try {
      frame = JSON.parse(text)
    } catch {
      this.frames.push({ junk: text })
      return this.wake()
    }
    this.frames.push(frame)
    if (frame.type === 'from_server') this.fromServer(frame)
    else if (frame.type === 'relay') this.relay(frame)
    else if (frame.type === 'undelivered') {
      this.inbox.push({ undelivered: frame })
      const resolve = this.pending.get(frame.id)
      if (resolve) {
        this.pending.delete(frame.id)
        resolve({ undelivered: frame.reason })
      }
    }
    this.wake()
  }

  fromServer(frame) {
    let msg
    try {
      msg = c.openJson(this.keys.secretKey, this.server.server_box, frame.sealed)
    } catch (e) {
      this.inbox.push({ fault: e.message })
      return
    }
    this.inbox.push({ from_server: msg })
    if (msg.type === 'presence') this.members.set(msg.machine.name, msg.machine.box_key)
    if (msg.type === 'presence' || msg.type === 'revoked') return
    const resolve = this.asks.shift()
    if (resolve) resolve(msg)
  }

  async relay(frame) {
    const box = this.members.get(frame.from)
    let peer
    try {
      peer = c.openJson(this.keys.secretKey, box, frame.sealed)
    } catch (e) {
      this.inbox.push({ relay: frame, fault: e.message })
      return
    }
    this.inbox.push({ relay: frame, peer })
    if (peer.type === 'reply') {
      const resolve = this.pending.get(frame.id)
      if (resolve) {
        this.pending.delete(frame.id)
        resolve(peer.result)
      }
    } else if (peer.type === 'call') {
      let result
      const valid = c.verifyCert(this.server.server_sign, peer.cert) && peer.cert.machine === frame.from
      if (!valid) result = { Err: 'not a Boss session the server issued' }
      else if (!this.script[peer.command]) result = { Err: `unknown command ${peer.command}` }
      else {
        try {
          const v = await this.script[peer.command](peer.args, peer)
          result = v && typeof v === 'object' && 'Err' in v ? v : { Ok: v ?? null }
        } catch (e) {
          result = { Err: e.message }
        }
      }
      this.sendPeer(frame.from, { type: 'reply', result }, frame.id)
    }
  }

  wake() {
    for (const w of [...this.waiters]) w()
  }

  // The first received frame (parsed) that satisfies `test`, waiting up to `ms`.
  next(test, ms = 5000) {
    return this.until(() => this.frames.find(test), ms, 'a frame')
  }

  // Waits until `fn` gives a value.
  until(fn, ms = 5000, what = 'a condition') {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = fn()
        if (!v) return false
        cleanup()
        resolve(v)
        return true
      }
      const timer = setTimeout(() => {
        cleanup()
        reject(new Error(`${this.name}: timed out waiting for ${what}`))
      }, ms)
      const cleanup = () => {
        clearTimeout(timer)
        this.waiters = this.waiters.filter((w) => w !== check)
      }
      if (!check()) this.waiters.push(check)
    })
  }

  close() {
    this.ws?.close()
    return this.closed
  }
}
