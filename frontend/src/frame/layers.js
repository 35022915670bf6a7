// Escape closes the topmost open dialog or row menu, and only that one. Taken
// on the document while capturing: the context menu, listening on the window,
// sees the key first and keeps it when it is open.
const stack = []

function onKey(e) {
  if (e.key !== 'Escape' || !stack.length) return
  e.preventDefault()
  e.stopPropagation()
  stack[stack.length - 1].close()
}

// Returns the function that takes the layer away again.
export function pushLayer(close) {
  const entry = { close }
  if (!stack.length) document.addEventListener('keydown', onKey, true)
  stack.push(entry)
  return () => {
    const i = stack.indexOf(entry)
    if (i >= 0) stack.splice(i, 1)
    if (!stack.length) document.removeEventListener('keydown', onKey, true)
  }
}
