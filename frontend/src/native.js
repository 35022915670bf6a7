// The page's doors to the native side: invoke(name, args) sends a command and
// resolves with its answer or rejects with its error text; listen(name, fn)
// receives the events the native side emits by name; shellRequest asks the
// window shell itself (clipboard, opening a path) over the same channel.

const listeners = new Map()
let modules = null

function channel() {
  return globalThis.window?.webkit?.messageHandlers?.tavrin
}

// The text of a rejection: an error object's message, else the value as text.
export function errorText(err) {
  return err && typeof err.message === 'string' ? err.message : String(err)
}

async function post(message) {
  const handler = channel()
  if (!handler) throw 'the native side is not reachable'
  let answer
  try {
    answer = await handler.postMessage(JSON.stringify(message))
  } catch (err) {
    // The native side rejects with its plain error text.
    throw errorText(err)
  }
  return answer === undefined || answer === null ? null : JSON.parse(answer)
}

export function invoke(name, args = {}) {
  return post({ cmd: name, args })
}

// A facility of the window shell, not a command of the table.
export function shellRequest(action, args = {}) {
  return post({ shell: action, args })
}

// Resolves, once the subscription stands, with the function that ends it.
export async function listen(name, fn) {
  let set = listeners.get(name)
  if (!set) {
    set = new Set()
    listeners.set(name, set)
  }
  // Each subscription is its own entry, so one handler may listen twice.
  const entry = (e) => fn(e)
  set.add(entry)
  return () => {
    set.delete(entry)
  }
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

function bridgeOf(target) {
  return Object.assign(target.__TAVRIN__ || {}, { emit: deliver, invoke, listen })
}

// The command modules ride on the bridge object, so window tests can call them.
export function registerModules(api) {
  modules = api
  const target = globalThis.window
  if (target && target.__TAVRIN__) target.__TAVRIN__.api = api
}

export function installBridge(target = globalThis.window) {
  if (!target) return
  target.__TAVRIN__ = bridgeOf(target)
  if (modules) target.__TAVRIN__.api = modules
}
