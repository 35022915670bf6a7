// The settings screen's own rules: which section the navigation marks, the
// days stepper, the published-key check text, the fleet state and the
// import from the user's Git configuration.
import { compact, settingDef } from '../forms/gitSettings.js'
import { keyTypeLabel } from '../forms/format.js'

export const SECTIONS = Object.freeze([
  { id: 'appearance', label: 'Appearance' },
  { id: 'log', label: 'Activity log' },
  { id: 'hosts', label: 'Known hosts' },
  { id: 'agents', label: 'Agent access' },
  { id: 'fleet', label: 'Fleet' },
  { id: 'git', label: 'Git settings' },
  { id: 'about', label: 'About' },
])

// `tops`: each section's top less the body's top, in order; `body`: its
// scrollTop, clientHeight and scrollHeight. At the end the last one counts,
// even when it is too short to reach the top.
export function activeIndex(tops, body) {
  if (tops.length === 0) return 0
  if (body.scrollTop + body.clientHeight >= body.scrollHeight - 2) return tops.length - 1
  let at = 0
  tops.forEach((top, i) => {
    if (top <= 48) at = i
  })
  return at
}

export const MIN_DAYS = 1
export const MAX_DAYS = 365

// The field's text cut to a whole number; 0 when that is not positive, so the
// native side answers for it.
export function daysToSend(text) {
  const n = Math.trunc(Number(String(text).trim() === '' ? NaN : text))
  return Number.isFinite(n) && n > 0 ? n : 0
}

// One day more or fewer from the field's whole value (1 when it is no number).
export function stepDays(text, delta) {
  const n = Math.trunc(Number(String(text).trim() === '' ? NaN : text))
  const from = Number.isFinite(n) ? n : 1
  return Math.min(MAX_DAYS, Math.max(MIN_DAYS, from + delta))
}

// The lines of a published-key check: {error} | {lines: [text]}.
export function checkResultText(host, result) {
  if (result.error) return { error: result.error }
  if (!result.source) return { lines: [`No published list for ${host}: give it an address above.`] }
  const n = result.listed.length
  return {
    lines: [
      `${result.source} lists ${n} key${n === 1 ? '' : 's'}:`,
      ...result.listed.map(
        (k) => `${keyTypeLabel(k.kind)} ${k.fingerprint} ${k.trusted ? 'trusted' : 'not trusted here'}`,
      ),
    ],
  }
}

export function fleetStateText(status) {
  if (status.state === 'online') return 'Online'
  if (status.state === 'refused') return `Not admitted — ${status.note ?? ''}`
  if (status.retryIn !== null && status.retryIn !== undefined) return `Connecting — next try in ${status.retryIn} s`
  return 'Connecting…'
}

export const canJoin = (form) => ['joinString', 'name', 'password', 'code'].every((k) => form[k] !== '')

// The items an import offers, each {id, label, detail, kind, key, value}.
export function importItems(preview) {
  return [
    ...(preview.values ?? []).map(([id, value]) => ({
      id: `value:${id}`,
      kind: 'value',
      key: id,
      value,
      label: settingDef(id)?.label ?? id,
      detail: value,
    })),
    ...(preview.lists ?? []).map(([id, entries]) => ({
      id: `list:${id}`,
      kind: 'list',
      key: id,
      value: entries,
      label: settingDef(id)?.label ?? id,
      detail: entries.join(', '),
    })),
    ...(preview.raw ?? []).map(([key, value]) => ({
      id: `raw:${key}`,
      kind: 'raw',
      key,
      value,
      label: key,
      detail: value,
    })),
  ]
}

// The working copy with the ticked items applied, compacted; the copy given is left alone.
export function applyImport(working, items, ticked) {
  const out = JSON.parse(JSON.stringify(compact(working)))
  for (const item of items) {
    if (!ticked.has(item.id)) continue
    if (item.kind === 'value') (out.values ??= {})[item.key] = item.value
    else if (item.kind === 'list') (out.lists ??= {})[item.key] = { mode: 'add', entries: [...item.value] }
    else (out.raw ??= {})[item.key] = item.value
  }
  return compact(out)
}
