// One action of a form or dialog: `busy` (a ref) is set while it runs and
// `error` (a ref) cleared when it starts and given the native text when it
// fails. Answers whether the action succeeded.
import { errorText } from '../native.js'

export async function attempt(busy, error, fn) {
  busy.value = true
  error.value = null
  try {
    await fn()
    return true
  } catch (err) {
    error.value = errorText(err)
    return false
  } finally {
    busy.value = false
  }
}
