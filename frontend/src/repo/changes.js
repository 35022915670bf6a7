// Rules of the commit detail and the working changes: file rows, diff lines,
// the commit box, the list/diff split, ignore patterns and the file menus.
import { DIVIDER, cleanItems } from '../frame/menu.js'
import { offered } from './refMenus.js'

const STATUS_LETTERS = { added: 'A', modified: 'M', deleted: 'D', renamed: 'R' }
export const statusLetter = (status) => STATUS_LETTERS[status] ?? '?'

// One-character prefix of a diff line; hunk headers have none.
export function diffPrefix(kind) {
  if (kind === 'add') return '+'
  if (kind === 'del') return '-'
  if (kind === 'context') return ' '
  return ''
}

export const fileLabel = (f) => (f.oldPath ? `${f.oldPath} → ${f.path}` : f.path)

// A commit message's title (first line) and body (the rest, trimmed).
export function splitMessage(message) {
  const text = message ?? ''
  const nl = text.indexOf('\n')
  if (nl < 0) return { title: text, body: '' }
  return { title: text.slice(0, nl), body: text.slice(nl + 1).trim() }
}

// ---- the commit box ----

const SUMMARY_LIMIT = 72

export function summaryCounter(summary) {
  const length = [...(summary ?? '')].length
  return { left: SUMMARY_LIMIT - length, over: length > SUMMARY_LIMIT }
}

export function canCommit({ running, changes, summary, identity }) {
  if (running || !changes || !identity) return false
  if (changes.conflicted.length > 0) return false
  if (!changes.staged.length && !changes.merge) return false
  return (summary ?? '').trim() !== ''
}

export function commitButtonText(changes) {
  if (changes?.merge) return 'Commit merge'
  const n = changes?.staged.length ?? 0
  return `Commit ${n} ${n === 1 ? 'file' : 'files'}`
}

// The fields a merge's message fills, or null while either field holds text.
export function mergeFill(summary, description, merge) {
  if (!merge?.message || (summary ?? '').trim() !== '' || (description ?? '').trim() !== '') return null
  const { title, body } = splitMessage(merge.message)
  return { summary: title, description: body }
}

export function resolveText(conflicted) {
  return ` Resolve the ${conflicted === 1 ? 'conflicted file' : `${conflicted} conflicted files`} to commit the merge. `
}

// ---- the split between list and diff ----

const SPLIT_MIN = 0.15
const SPLIT_MAX = 0.85

export const splitRows = (r) => `minmax(0, ${r}fr) 4px minmax(0, ${1 - r}fr)`

// The share of a pointer at `y` within a panel that starts at `top`, clamped.
export function splitAt(y, top, height) {
  if (!(height > 0)) return 0.5
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, (y - top) / height))
}

// ---- paths ----

// A file in the working folder. A backslash is a file-name character here,
// never a separator: the folder and the path are joined with "/" alone.
export function fullPath(repoPath, path) {
  return `${repoPath.replace(/\/+$/, '')}/${path}`
}

// Characters that mean something in an ignore pattern, and trailing blanks,
// escaped so that a pattern names one path literally.
export function escapePattern(text) {
  return text.replace(/[\\*?[]/g, '\\$&').replace(/ +$/, (blanks) => blanks.replace(/ /g, '\\ '))
}

const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1)

// The ignore patterns offered for an unstaged new file: [{label, pattern}].
export function ignorePatterns(path) {
  const out = []
  const file = `/${escapePattern(path)}`
  out.push({ label: `This file (${file})`, pattern: file })
  const name = nameOf(path)
  const dot = name.lastIndexOf('.')
  if (dot > 0) {
    const ext = `*${escapePattern(name.slice(dot))}`
    out.push({ label: `Every ${ext} file`, pattern: ext })
  }
  const slash = path.lastIndexOf('/')
  if (slash > 0) {
    const folder = `/${escapePattern(path.slice(0, slash))}/`
    out.push({ label: `Its folder (${folder})`, pattern: folder })
  }
  return out
}

function folderIgnorePatterns(path) {
  const folder = `/${escapePattern(path)}/`
  return [{ label: `This folder (${folder})`, pattern: folder }]
}

// The "Ignore" submenu: the patterns for .gitignore, then for this machine.
function ignoreMenu(patterns, act) {
  if (!offered(act, 'ignore')) return null
  const group = (local) => patterns.map((p) => ({ label: p.label, run: () => act.ignore(p.pattern, local) }))
  return {
    label: 'Ignore',
    icon: 'eye-off',
    children: [
      { label: 'In .gitignore (shared: a change to commit)', disabled: 'Pick one below' },
      ...group(false),
      DIVIDER,
      { label: 'On this machine only (.git/info/exclude)', disabled: 'Pick one below' },
      ...group(true),
    ],
  }
}

const op = (act, name, label, args, more = {}) =>
  offered(act, name) ? { label, ...more, run: () => act[name](...args) } : null

// The menu of a file: `staged` is true or false for a working file and
// absent for a commit's; `lfs` tells whether the repository has LFS files.
export function fileMenu(file, { repoPath, staged, lock = null, lfs = false, forceUnlock = true }, act) {
  const working = staged === true || staged === false
  const items = []
  if (working) {
    items.push(
      staged
        ? op(act, 'unstage', 'Unstage', [[file.path]], { icon: 'minus' })
        : op(act, 'stage', 'Stage', [[file.path]], { icon: 'plus' }),
    )
    items.push(DIVIDER)
  }
  const full = fullPath(repoPath, file.path)
  const gone = file.status === 'deleted' ? 'Deleted: nothing in the folder to open' : false
  items.push(op(act, 'openFile', 'Open', [full], { icon: 'external-link', disabled: gone }))
  items.push(op(act, 'revealFile', 'Show in folder', [full], { icon: 'folder', disabled: gone }))
  items.push(DIVIDER)
  if (offered(act, 'copy')) {
    items.push({
      label: 'Copy',
      icon: 'copy',
      children: [
        { label: 'Path', run: () => act.copy(file.path, 'path') },
        { label: 'Full path', run: () => act.copy(full, 'full path') },
      ],
    })
  }
  if (working)
    items.push(DIVIDER, op(act, 'discard', 'Discard changes…', [[file.path]], { icon: 'trash', danger: true }))
  if (staged === false && file.status === 'added') items.push(DIVIDER, ignoreMenu(ignorePatterns(file.path), act))
  if (lfs) {
    items.push(DIVIDER)
    if (!lock) items.push(op(act, 'lock', 'Lock', [file.path], { icon: 'lock' }))
    else if (lock.mine) items.push(op(act, 'unlock', 'Unlock', [file.path, false], { icon: 'lock-open' }))
    else if (forceUnlock)
      items.push(
        op(act, 'unlock', `Unlock (${lock.owner} holds it)…`, [file.path, true], { icon: 'lock-open', danger: true }),
      )
  }
  return cleanItems(items)
}

// The menu of a folder of a working list: {path, leaves, staged, untracked}.
export function folderMenu(folder, act) {
  const items = [
    folder.staged
      ? op(act, 'unstage', `Unstage ${folder.path}/`, [folder.leaves], { icon: 'minus' })
      : op(act, 'stage', `Stage ${folder.path}/`, [folder.leaves], { icon: 'plus' }),
    DIVIDER,
    op(act, 'discard', 'Discard folder…', [folder.leaves], { icon: 'trash', danger: true }),
  ]
  if (!folder.staged && folder.untracked) items.push(DIVIDER, ignoreMenu(folderIgnorePatterns(folder.path), act))
  return cleanItems(items)
}

// The menu of the working changes as a whole.
export function changesMenu(changes, act) {
  const unstaged = changes?.unstaged ?? []
  const staged = changes?.staged ?? []
  const any = unstaged.length + staged.length + (changes?.conflicted.length ?? 0) > 0
  return cleanItems([
    op(act, 'stage', 'Stage all', [unstaged.map((f) => f.path)], {
      icon: 'plus',
      disabled: unstaged.length ? false : 'Nothing unstaged',
    }),
    op(act, 'unstage', 'Unstage all', [staged.map((f) => f.path)], {
      icon: 'minus',
      disabled: staged.length ? false : 'Nothing staged',
    }),
    DIVIDER,
    op(act, 'focusCommit', 'Commit…', [], { icon: 'check' }),
    op(act, 'stash', 'Stash changes…', [], { icon: 'archive', disabled: any ? false : 'Nothing to stash' }),
    DIVIDER,
    op(act, 'discard', 'Discard all changes…', [null], {
      icon: 'trash',
      danger: true,
      disabled: any ? false : 'Nothing to discard',
    }),
    op(act, 'discardUnstaged', 'Discard unstaged changes…', [null], {
      icon: 'trash',
      danger: true,
      disabled: unstaged.length ? false : 'Nothing unstaged',
    }),
  ])
}
