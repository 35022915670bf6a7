// The Git settings catalogue, the resolution of a chain of levels, the
// "Advanced" raw lines and the comparison with a repository's own .git/config.

const REWRITE_EXAMPLE = 'https://github.com/ -> git@github.com:'

const def = (id, label, key, kind, unset, help, extra = {}) => ({
  id,
  label,
  key,
  kind,
  unset,
  help,
  rescans: false,
  over: false,
  tavrinOnly: false,
  choices: [],
  placeholder: '',
  ...extra,
})
const choices = (...pairs) => pairs.map(([value, label]) => ({ value, label }))

export const CATALOGUE = Object.freeze([
  def(
    'ignore',
    'Ignore patterns',
    'core.excludesFile',
    'list',
    'none',
    'Patterns ignored in every repository here, besides its own .gitignore. One per line, as in a .gitignore.',
    {
      placeholder: '*.log\n.DS_Store',
    },
  ),
  def(
    'attributes',
    'Attributes',
    'core.attributesFile',
    'list',
    'none',
    'Attributes for every repository here, besides its own .gitattributes. One per line, as in a .gitattributes.',
    {
      rescans: true,
      placeholder: '*.png binary',
    },
  ),
  def(
    'autocrlf',
    'Line endings',
    'core.autocrlf',
    'choice',
    'never convert',
    'Converting line endings between the files you edit and what is committed.',
    {
      rescans: true,
      choices: choices(
        ['true', 'CRLF in files, LF in commits (true)'],
        ['input', 'LF in commits, files as they are (input)'],
        ['false', 'Never convert (false)'],
      ),
    },
  ),
  def(
    'safecrlf',
    'Line-ending check',
    'core.safecrlf',
    'choice',
    'don’t check',
    'What to do when converting line endings would change a file irreversibly.',
    {
      choices: choices(
        ['true', 'Refuse a conversion that can’t be undone (true)'],
        ['warn', 'Warn about it (warn)'],
        ['false', 'Don’t check (false)'],
      ),
    },
  ),
  def(
    'filemode',
    'File mode changes',
    'core.filemode',
    'choice',
    'as the repository detected',
    'Whether a file made executable, or no longer, shows as modified. Set here, it goes over the repository’s own .git/config.',
    {
      rescans: true,
      over: true,
      choices: choices(['true', 'Count as changes (true)'], ['false', 'Ignore (false)']),
    },
  ),
  def(
    'ignorecase',
    'Case-insensitive names',
    'core.ignorecase',
    'choice',
    'as the repository detected',
    'Set here, it goes over the repository’s own .git/config. Only change it for a repository on a file system it got wrong.',
    {
      rescans: true,
      over: true,
      choices: choices(['true', 'Names differing only in case are one file (true)'], ['false', 'Case matters (false)']),
    },
  ),
  def(
    'symlinks',
    'Symbolic links',
    'core.symlinks',
    'choice',
    'as the repository detected',
    'Set here, it goes over the repository’s own .git/config.',
    {
      rescans: true,
      over: true,
      choices: choices(['true', 'Check out as links (true)'], ['false', 'As plain files holding the target (false)']),
    },
  ),
  def(
    'longpaths',
    'Long paths (Windows)',
    'core.longpaths',
    'choice',
    'don’t',
    'Windows only: lets checkouts write paths longer than 260 characters.',
    {
      choices: choices(['true', 'Allow paths over 260 characters (true)'], ['false', 'Don’t (false)']),
    },
  ),
  def(
    'url_rewrites',
    'URL rewrites',
    'url.<to>.insteadOf',
    'list',
    'none',
    'A remote URL starting with the first part is used as the second. One per line: from -> to.',
    {
      placeholder: REWRITE_EXAMPLE,
    },
  ),
  def(
    'push_url_rewrites',
    'URL rewrites for push',
    'url.<to>.pushInsteadOf',
    'list',
    'none',
    'The same, for pushing only. One per line: from -> to.',
    {
      placeholder: REWRITE_EXAMPLE,
    },
  ),
  def(
    'lfs_storage',
    'LFS storage',
    'lfs.storage',
    'path',
    'the repository’s .git/lfs',
    'Where LFS files are kept. A relative path is taken from the repository’s git folder. ~/ means Tavrin’s own folder, not your home: give a full path.',
    {
      placeholder: '/data/lfs',
    },
  ),
  def(
    'fetch_prune',
    'Prune deleted branches',
    'fetch.prune',
    'choice',
    'keep them',
    'On fetch and pull, whether remote-tracking branches the server deleted go too.',
    {
      choices: choices(['true', 'Remove remote branches deleted on the server (true)'], ['false', 'Keep them (false)']),
    },
  ),
  def(
    'trusted_folders',
    'Trusted folders',
    'safe.directory',
    'list',
    'none',
    'Repositories owned by another user that Tavrin may open anyway. One folder per line; * trusts all.',
    {
      tavrinOnly: true,
      placeholder: '/srv/shared/repo',
    },
  ),
])

export const settingDef = (id) => CATALOGUE.find((d) => d.id === id) ?? null

const isEmpty = (m) => !m || Object.keys(m).length === 0
// Records may come as reactive proxies, which do not clone structurally.
const copy = (v) => JSON.parse(JSON.stringify(v))

// The record with its empty maps dropped; {} when nothing is set.
export function compact(record) {
  const out = {}
  if (!isEmpty(record?.values)) out.values = { ...record.values }
  if (!isEmpty(record?.lists)) out.lists = copy(record.lists)
  if (!isEmpty(record?.raw)) out.raw = { ...record.raw }
  return out
}

export const settingsChanged = (edited, stored) => JSON.stringify(compact(edited)) !== JSON.stringify(compact(stored))

// `in` first, so that a reactive map records the read.
const has = (map, key) => !!map && key in map && Object.hasOwn(map, key)

// The last level that sets the value wins: {value, from}, or nulls.
export function resolveValue(levels, id) {
  let out = { value: null, from: null }
  for (const level of levels) {
    if (has(level.settings?.values, id)) out = { value: level.settings.values[id], from: level.label }
  }
  return out
}

// The lines of a list, each with the level it came from; "replace" drops
// what the levels above gave.
export function resolveList(levels, id) {
  let lines = []
  for (const level of levels) {
    const list = level.settings?.lists?.[id]
    if (!list) continue
    if (list.mode === 'replace') lines = []
    for (const line of list.entries ?? []) lines.push({ line, from: level.label })
  }
  return lines
}

// Section and name are compared without case, the subsection with it.
function rawKeyParts(key) {
  const first = key.indexOf('.')
  const last = key.lastIndexOf('.')
  if (first < 0) return { section: key.toLowerCase(), subsection: '', name: '' }
  return {
    section: key.slice(0, first).toLowerCase(),
    subsection: first === last ? '' : key.slice(first + 1, last),
    name: key.slice(last + 1).toLowerCase(),
  }
}

export function sameRawKey(a, b) {
  const x = rawKeyParts(a)
  const y = rawKeyParts(b)
  return x.section === y.section && x.subsection === y.subsection && x.name === y.name
}

export function resolveRaw(levels) {
  let out = []
  for (const level of levels) {
    for (const [key, value] of Object.entries(level.settings?.raw ?? {})) {
      out = out.filter((e) => !sameRawKey(e.key, key))
      out.push({ key, value, from: level.label })
    }
  }
  return out
}

function displayValue(d, value) {
  if (value === null || value === undefined) return `not set (${d.unset})`
  return d.choices.find((c) => c.value === value)?.label ?? value
}

export function inheritedText(d, levels) {
  if (d.kind === 'list') {
    const lines = resolveList(levels, d.id)
    if (!lines.length) return 'none inherited'
    const names = [...new Set(lines.map((l) => l.from))]
    return `${lines.length} inherited (${names.join(', ')})`
  }
  const { value, from } = resolveValue(levels, d.id)
  return from === null ? `not set (${d.unset})` : `${displayValue(d, value)}, from ${from}`
}

// Whether this level sets the setting: a list by having it, a value by its
// id, even as an empty text.
export function setHere(d, record) {
  return d.kind === 'list' ? has(record?.lists, d.id) : has(record?.values, d.id)
}

const countSet = (record) =>
  Object.keys(record?.values ?? {}).length +
  Object.keys(record?.lists ?? {}).length +
  Object.keys(record?.raw ?? {}).length

export function summaryLine(kind, record) {
  const n = countSet(record)
  if (n === 0) return kind === 'tavrin' ? 'nothing set: git’s own behaviour' : 'all inherited'
  return n === 1 ? '1 setting set here' : `${n} settings set here`
}

export const rawText = (raw) =>
  Object.entries(raw ?? {})
    .map(([k, v]) => `${k} = ${v}`)
    .join('\n')

// The "Advanced" text as the level's raw keys, and the first malformed line.
export function parseRaw(text) {
  const raw = {}
  let error = null
  String(text)
    .split(/\r?\n/)
    .forEach((line, i) => {
      const t = line.trim()
      if (t === '' || t.startsWith('#')) return
      const eq = t.indexOf('=')
      if (eq <= 0) {
        raw[t] = ''
        error ??= `Line ${i + 1}: write it as key = value`
        return
      }
      raw[t.slice(0, eq).trim()] = t.slice(eq + 1).trim()
    })
  return { raw, error }
}

const READS_FILES = [
  [
    (k) => k === 'include.path',
    'also read: what it sets counts as the repository’s own and outranks Tavrin’s settings',
  ],
  [
    (k) => k.startsWith('includeif.') && k.endsWith('.path'),
    'also read when its condition holds: what it sets outranks Tavrin’s settings',
  ],
  [(k) => k === 'core.excludesfile', 'ignore patterns read from this file instead of Tavrin’s Ignore patterns'],
  [(k) => k === 'core.attributesfile', 'attributes read from this file instead of Tavrin’s Attributes'],
]

// The entries of a repository's own .git/config that read other files, and
// those that set a catalogue value differently from what Tavrin resolves for it.
export function analyzeOwnConfig(entries, levels, working) {
  const chain = [...levels, { label: 'this repository', settings: working }]
  const reads = []
  const outranks = []
  for (const e of entries ?? []) {
    const key = String(e.key).toLowerCase()
    const reader = READS_FILES.find(([match]) => match(key))
    if (reader) {
      reads.push({ key: e.key, value: e.value, text: reader[1] })
      continue
    }
    const d = CATALOGUE.find((x) => x.kind !== 'list' && x.key.toLowerCase() === key)
    if (!d) continue
    const { value } = resolveValue(chain, d.id)
    const own = String(e.value)
    if (value === null || value === own || value === own.toLowerCase()) continue
    const label = d.label.toLowerCase()
    outranks.push({
      key: e.key,
      value: e.value,
      included: e.included === true,
      wins: !d.over,
      text: d.over ? `Tavrin’s ${label} (${value}) goes over it` : `wins over Tavrin’s ${label} (${value})`,
    })
  }
  return { reads, outranks }
}

export function ownConfigWarning({ reads, outranks }) {
  const winning = outranks.filter((o) => o.wins).length
  const parts = []
  if (reads.length) parts.push(reads.length === 1 ? 'reads another file' : `reads ${reads.length} other files`)
  if (winning) parts.push(winning === 1 ? 'outranks 1 setting' : `outranks ${winning} settings`)
  return parts.length ? `Its own .git/config ${parts.join(' and ')}.` : null
}

export function rescanWarnings(opened, current) {
  return CATALOGUE.filter((d) => d.rescans)
    .filter((d) =>
      d.kind === 'list'
        ? JSON.stringify(opened?.lists?.[d.id] ?? null) !== JSON.stringify(current?.lists?.[d.id] ?? null)
        : (opened?.values?.[d.id] ?? null) !== (current?.values?.[d.id] ?? null),
    )
    .map(
      (d) =>
        ` Changing ${d.label.toLowerCase()} can make files show as modified; files already checked out aren’t rewritten. `,
    )
}
