// The test relay's own cryptography, written apart from the C++ library so that
// a mistake made the same way on both sides cannot pass: boxes (authenticator
// first), the certificate text and its signature, the fingerprint and the
// keyed digest, and strict padded base64.
import { createHash, randomBytes } from 'node:crypto'
import { createRequire } from 'node:module'

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url))
export const nacl = require('tweetnacl')

// The label line before every certificate the relay signs; the application
// keeps the same constant.
export const CERT_LABEL = 'tavrin fleet boss certificate 1'

const B64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/

export function b64(bytes) {
  return Buffer.from(bytes).toString('base64')
}

// Canonical padded base64 only: anything else throws "not base64".
export function unb64(text) {
  if (typeof text !== 'string' || !B64.test(text)) throw new Error('not base64')
  const bytes = Buffer.from(text, 'base64')
  if (bytes.toString('base64') !== text) throw new Error('not base64')
  return new Uint8Array(bytes)
}

export function key32(text, name) {
  const k = unb64(text)
  if (k.length !== 32) throw new Error(`${name} is not 32 bytes`)
  return k
}

// A box key pair and a signing key pair, fresh or from their 32-byte secrets.
export function serverKeys(saved) {
  const box = saved?.box ? nacl.box.keyPair.fromSecretKey(key32(saved.box, 'secret key')) : nacl.box.keyPair()
  const seed = saved?.sign ? key32(saved.sign, 'secret key') : new Uint8Array(randomBytes(32))
  const sign = nacl.sign.keyPair.fromSeed(seed)
  return {
    box,
    sign,
    seed,
    boxPublic: b64(box.publicKey),
    signPublic: b64(sign.publicKey),
    saved: { box: b64(box.secretKey), sign: b64(seed) },
  }
}

export function boxPair(secretB64) {
  return secretB64 ? nacl.box.keyPair.fromSecretKey(key32(secretB64, 'secret key')) : nacl.box.keyPair()
}

export function seal(secretKey, theirB64, bytes) {
  const nonce = new Uint8Array(randomBytes(24))
  const data = nacl.box(Uint8Array.from(bytes), nonce, key32(theirB64, 'public key'), secretKey)
  return { nonce: b64(nonce), data: b64(data) }
}

export function open(secretKey, theirB64, sealed) {
  const their = key32(theirB64, 'public key')
  const nonce = unb64(sealed.nonce)
  if (nonce.length !== 24) throw new Error('bad nonce')
  const data = unb64(sealed.data)
  const plain = data.length < 16 ? null : nacl.box.open(data, nonce, their, secretKey)
  if (!plain) throw new Error('could not open: wrong key, or tampered with')
  return Buffer.from(plain)
}

export const sealJson = (secretKey, theirB64, msg) => seal(secretKey, theirB64, Buffer.from(JSON.stringify(msg)))
export const openJson = (secretKey, theirB64, sealed) => JSON.parse(open(secretKey, theirB64, sealed).toString('utf8'))

export function certText(machine, session, expires) {
  return [CERT_LABEL, machine, session, String(expires)].join('\n')
}

// {machine, session, expires, signature}, signed with the 64-byte Ed25519 secret.
export function signCert(signSecret, machine, session, expires) {
  const sig = nacl.sign.detached(Buffer.from(certText(machine, session, expires), 'utf8'), signSecret)
  return { machine, session, expires, signature: b64(sig) }
}

export function verifyCert(signPublicB64, cert) {
  const sig = unb64(cert.signature)
  const text = Buffer.from(certText(cert.machine, cert.session, cert.expires), 'utf8')
  return sig.length === 64 && nacl.sign.detached.verify(text, sig, key32(signPublicB64, 'signing key'))
}

const sha256 = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest()

export function fingerprint(boxB64, signB64) {
  return 'sha256:' + sha256(`${boxB64}\n${signB64}`).toString('hex')
}

export function opaqueKey(keyB64, text) {
  key32(keyB64, 'key')
  return sha256(`${keyB64}\n${text}`).subarray(0, 16).toString('hex')
}

// Relay ids and session texts: base64 of 12 random bytes.
export const randomId = () => b64(randomBytes(12))
