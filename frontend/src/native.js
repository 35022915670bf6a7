// The page's two doors to the native side: invoke(name, args) sends a command
// and resolves with its answer or rejects with its error text; listen(name, fn)
// receives the events the native side emits by name.

const listeners = new Map()

function channel() {
  return globalThis.window?.webkit?.messageHandlers?.tavrin
}

export async function invoke(name, args = {}) {
  const handler = channel()
  if (!handler) throw 'the native side is not reachable'
  let answer
  try {
    answer = await handler.postMessage(JSON.stringify({ cmd: name, args }))
  } catch (err) {
    // The native side rejects with its plain error text.
    throw err && typeof err.message === 'string' ? err.message : String(err)
  }
  return JSON.parse(answer)
}

export function listen(name, fn) {
  let set = listeners.get(name)
  if (!set) {
    set = new Set()
    listeners.set(name, set)
  }
  set.add(fn)
  return () => set.delete(fn)
}

// Called by the native side with the event's name and its payload as JSON text.
export function deliver(name, payloadJson) {
  const set = listeners.get(name)
  if (!set || set.size === 0) return
  const payload = JSON.parse(payloadJson)
  for (const fn of [...set]) {
    try {
      fn({ event: name, payload })
    } catch (err) {
      console.error(`listener of ${name} failed`, err)
    }
  }
}

export function installBridge(target = globalThis.window) {
  if (!target) return
  target.__TAVRIN__ = Object.assign(target.__TAVRIN__ || {}, { emit: deliver, invoke, listen })
}
