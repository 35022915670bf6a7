// How key types, trust records, confirmations and times read on every screen.

const KEY_TYPES = {
  'ssh-ed25519': 'Ed25519',
  'ecdsa-sha2-nistp256': 'ECDSA 256',
  'ecdsa-sha2-nistp384': 'ECDSA 384',
  'ecdsa-sha2-nistp521': 'ECDSA 521',
  'ssh-rsa': 'RSA',
  'ssh-dss': 'DSA',
}

export function keyTypeLabel(type) {
  if (type === null || type === undefined) return 'type not known yet'
  return Object.hasOwn(KEY_TYPES, type) ? KEY_TYPES[type] : type
}

export const keyTypesText = (types) => types.map(keyTypeLabel).join(', ')

// The code host's metadata endpoint and its main host both read as its name.
const CODE_HOST = new Set(['api.github.com', 'github.com'])

export function sourceName(source) {
  let host
  try {
    host = new URL(source).hostname
  } catch {
    return source
  }
  if (!host) return source
  return CODE_HOST.has(host.toLowerCase()) ? 'GitHub' : host
}

export function howText(how) {
  if (how?.by === 'you') return 'trusted by you'
  if (how?.by === 'https') return `confirmed by ${sourceName(how.source ?? '')}`
  return 'trusted before Tavrin kept key types'
}

// {text, tone}: tone "good", "bad" or "plain".
export function confirmationText(c) {
  const source = sourceName(c?.source ?? '')
  switch (c?.state) {
    case 'confirmed':
      return { text: `${source} confirms this key.`, tone: 'good' }
    case 'not_listed':
      return { text: `${source}'s published list does not have this key.`, tone: 'bad' }
    case 'unavailable':
      return { text: `${source}'s list could not be read (${c.why ?? ''}). Not confirmed.`, tone: 'plain' }
    case 'off':
      return { text: 'Not confirmed: checking over HTTPS is off in Settings.', tone: 'plain' }
    default:
      return { text: 'Not confirmed: Tavrin knows no published list for this host.', tone: 'plain' }
  }
}

const two = (n) => String(n).padStart(2, '0')

// Local year-month-day hours:minutes of Unix seconds.
export function dateTime(seconds) {
  const d = new Date(seconds * 1000)
  return `${String(d.getFullYear()).padStart(4, '0')}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`
}

const AGE_UNITS = [
  [31536000, 'y'],
  [2592000, 'mo'],
  [604800, 'w'],
  [86400, 'd'],
  [3600, 'h'],
  [60, 'm'],
]

const nowSeconds = () => Date.now() / 1000

export function age(seconds, now = nowSeconds()) {
  const s = Math.max(0, Math.floor(now - seconds))
  for (const [size, unit] of AGE_UNITS) {
    if (s >= size) return `${Math.floor(s / size)}${unit} ago`
  }
  return 'just now'
}

export function heat(seconds, now = nowSeconds()) {
  const s = now - seconds
  if (s < 86400) return 'hot'
  if (s < 7 * 86400) return 'warm'
  if (s < 30 * 86400) return 'cool'
  return 'cold'
}
