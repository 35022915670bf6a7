import * as repoApi from '../api/repo.js'
import { errorText } from '../native.js'
import { useJobs } from '../stores/jobs.js'
import { fetchSummaryText } from '../stores/lines.js'
import { stashRetryAsk, stashRetryMessage, targetName } from './dialogs.js'
import { checkNote, checkoutNote, failuresText } from './screen.js'

const IN_THE_WAY = 'your local changes would be overwritten'

// The screen's operations on its repository and how each one reports: a step
// clears the notices, runs, and shows its answer or error, reading again what
// it changed. One that ends after the screen left its repository reports in
// that repository's status log.
export function useSteps({ where, notes, reads, selection, identity, confirm, api = repoApi, jobs = useJobs() }) {
  const { repo, path, entry, stillHere } = where
  const { setError, setNote, setFetchNote, reportBackground } = notes
  const { selected } = selection
  let checkoutRunning = false

  async function runAndReport(run, { reread = true } = {}) {
    const p = path.value
    setError(null)
    setFetchNote(null)
    try {
      const text = await run(p)
      if (!stillHere(p)) return
      if (typeof text === 'string' && text) setNote(text)
      reads.followNext()
      if (reread) await reads.fullRead()
      return true
    } catch (err) {
      if (stillHere(p)) setError(errorText(err))
      return false
    }
  }

  async function historyStep(run) {
    const p = path.value
    await runAndReport(run)
    if (!stillHere(p)) return
    await reads.changesRead()
    if (selected.value !== 'wip' && reads.snapshot.value?.head) selected.value = reads.snapshot.value.head
  }

  async function syncStep(run, { followUp: allow = true } = {}) {
    const r = repo.value
    const p = r.path
    setError(null)
    setNote(null)
    setFetchNote(null)
    await run(r)
    const last = jobs.stateOf(r.id).lastSync
    if (!stillHere(p)) {
      reportBackground(r, { error: last?.error, message: last?.message })
      return
    }
    if (allow && !last?.error) reads.followNext()
    await reads.fullRead()
    if (last?.error) setError(last.error)
    else if (last?.message) setNote(last.message)
  }

  async function fetchStep() {
    const r = repo.value
    const p = r.path
    setError(null)
    setFetchNote(null)
    await jobs.refresh([r])
    const last = jobs.stateOf(r.id).lastFetch
    if (!stillHere(p)) {
      reportBackground(r, { error: last?.error, message: last?.error ? null : fetchSummaryText(last?.summary) })
      return
    }
    if (last?.error) {
      setError(last.error)
      return
    }
    setFetchNote(fetchSummaryText(last?.summary))
    await reads.fullRead()
  }

  async function checkRemotes(name) {
    const r = repo.value
    const p = r.path
    setError(null)
    setFetchNote(null)
    setNote(null)
    await jobs.check(r, name)
    const last = jobs.stateOf(r.id).lastCheck
    if (!stillHere(p)) {
      const failures = failuresText(last?.failures)
      reportBackground(r, { error: last?.error ?? (failures || null), message: `Checked ${name ?? 'the remotes'}.` })
      return
    }
    await reads.fullRead()
    if (last?.error) {
      setError(last.error)
      return
    }
    const failures = failuresText(last?.failures)
    if (failures) setError(failures)
    setNote(checkNote(name, reads.snapshot.value))
  }

  // Answers whether the checkout went through.
  async function checkout(target) {
    if (checkoutRunning) return false
    checkoutRunning = true
    const p = path.value
    const before = reads.snapshot.value?.head ?? null
    setError(null)
    setNote(null)
    setFetchNote(null)
    try {
      const outcome = await api.checkout(p, target)
      if (!stillHere(p)) return
      setNote(checkoutNote(outcome))
      await reads.fullRead()
      if (!outcome.unchanged && selected.value !== 'wip' && outcome.head !== before)
        selected.value = reads.snapshot.value?.head ?? outcome.head
      if (entry.value) jobs.loadStatuses([entry.value])
      return true
    } catch (err) {
      if (!stillHere(p)) return false
      const text = errorText(err)
      if (text.startsWith(IN_THE_WAY)) {
        const name = targetName(target)
        confirm(
          stashRetryAsk('switch', name, text),
          () => stashAndRetry('switch', name, () => checkout(target)),
          () => setError(text),
        )
      } else setError(text)
      return false
    } finally {
      checkoutRunning = false
    }
  }

  // Stashes everything, reads the changes again through the dispatcher (so a
  // repository of another machine is asked with what is there now), then retries.
  async function stashAndRetry(kind, name, retry) {
    const p = path.value
    setError(null)
    try {
      await api.stashSave(p, stashRetryMessage(kind, name), true, identity.value)
      const ch = await api.workingChanges(p)
      if (!stillHere(p)) return
      reads.changes.value = ch
    } catch (err) {
      if (stillHere(p)) setError(errorText(err))
      return
    }
    await retry()
  }

  // A read before a confirmation: its failure is the error and opens nothing.
  async function previewRead(read) {
    const p = path.value
    setError(null)
    try {
      const answer = await read(p)
      return stillHere(p) ? { answer } : null
    } catch (err) {
      if (stillHere(p)) setError(errorText(err))
      return null
    }
  }

  return { runAndReport, historyStep, syncStep, fetchStep, checkRemotes, checkout, stashAndRetry, previewRead }
}
