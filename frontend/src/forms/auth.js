// The SSH key choice and merge default as their form pieces edit them.

// "inherit", "own" or "agent", taken from the value once.
export function authState(value) {
  if (value?.useAgent === true) return 'agent'
  if (value?.useAgent === false || (value?.sshKeyPath ?? null) !== null) return 'own'
  return 'inherit'
}

export function authValue(state, keyText) {
  if (state === 'agent') return { sshKeyPath: null, useAgent: true }
  if (state === 'own') {
    const path = String(keyText ?? '').trim()
    return { sshKeyPath: path === '' ? null : path, useAgent: false }
  }
  return { sshKeyPath: null, useAgent: null }
}

// What an effective key choice reads as beside "Same as …".
export function authChoiceText(choice) {
  if (choice?.useAgent) return 'SSH agent'
  return choice?.sshKeyPath || 'no key set'
}

export const mergeDefaultText = (always) => (always ? 'always a merge commit' : 'fast-forward when possible')

export function mergeState(value) {
  if (value === true) return 'merge'
  if (value === false) return 'ff'
  return 'inherit'
}

export const mergeValue = (state) => (state === 'merge' ? true : state === 'ff' ? false : null)
