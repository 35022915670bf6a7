// The texts of a job's question and the rule for replacing a changed key.
import { confirmationText, dateTime, howText, keyTypeLabel, keyTypesText } from './format.js'

// A changed key is replaced at once when its published list confirms it;
// otherwise only once its host's name is typed exactly, blanks aside.
export function canReplaceKey(question, typed) {
  return question?.confirmation?.state === 'confirmed' || String(typed ?? '').trim() === question?.host
}

export function questionLine(q) {
  if (q.kind === 'passphrase') return `passphrase for ${q.keyPath}`
  if (q.situation === 'new_type') {
    const trusted = keyTypesText((q.trusted ?? []).map((k) => k.kind))
    return `${q.host} shows a ${keyTypeLabel(q.keyType)} key; Tavrin trusts its ${trusted}. Trust this one too?`
  }
  return `trust ${q.host}?`
}

export function trustedLine(old) {
  if (!old) return ''
  return `${keyTypeLabel(old.kind)} · ${howText(old.how)}${old.trustedAt ? ` on ${dateTime(old.trustedAt)}` : ''}`
}

export { confirmationText, keyTypeLabel }
