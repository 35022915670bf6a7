// A native side for the page's tests: it holds every command call against the
// committed copy of the command table (name, declared keys, required keys,
// JSON form of each kind) and answers from the test's handlers.
import table from '../fixtures/command-table.json'

export const TABLE = table
const BY_NAME = new Map(TABLE.map((row) => [row.name, row]))

const SHELL_ACTIONS = new Set(['write_clipboard', 'open_path', 'show_in_folder'])
// Commands the other machine's runner answers itself.
const FLEET_OWN = new Set(['fleet_repositories', 'fleet_identity'])

const isUint = (v, max = Number.MAX_SAFE_INTEGER) => Number.isInteger(v) && v >= 0 && v <= max
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

const FORMS = {
  text: (v) => typeof v === 'string',
  flag: (v) => typeof v === 'boolean',
  count: (v) => isUint(v, 0xffffffff),
  number: isUint,
  index: isUint,
  texts: (v) => Array.isArray(v) && v.every((x) => typeof x === 'string'),
  indices: (v) => Array.isArray(v) && v.every((x) => isUint(x)),
  'JSON value': () => true,
  // Named values written as one of their names.
  Scope: (v) => ['tavrin', 'profile', 'project', 'repo'].includes(v),
  Level: (v) => ['read', 'fetch', 'write_ask', 'write', 'push', 'push_always'].includes(v),
}

// null when the call is what the table declares, else why not.
export function contractFault(name, args) {
  const row = BY_NAME.get(name)
  if (!row) return `Command ${name} not found`
  if (!isObject(args)) return `${name}: arguments are not an object`
  const declared = new Map(row.keys.map((k) => [k.key, k.kind]))
  for (const key of Object.keys(args)) {
    if (!declared.has(key)) return `${name} does not declare the key ${key}`
  }
  for (const { key, kind } of row.keys) {
    const optional = kind.endsWith('?') || kind === 'JSON value'
    const base = kind.endsWith('?') ? kind.slice(0, -1) : kind
    const v = args[key]
    if (v === undefined || v === null) {
      if (!optional) return `command ${name} missing required key ${key}`
      continue
    }
    const form = FORMS[base] ?? isObject
    if (!form(v)) return `${name}: ${key} is not of the kind ${kind}`
  }
  if (name === 'fleet_call' && !BY_NAME.has(args.command) && !FLEET_OWN.has(args.command)) {
    return `fleet_call of the unknown command ${args.command}`
  }
  return null
}

// Installs the fake on window.webkit; `handlers` maps a command name to
// (args) → answer (or a promise of one); a thrown error is the command's error.
export function fakeNative(handlers = {}) {
  const native = { calls: [], shell: [], faults: [], handlers }
  window.webkit = {
    messageHandlers: {
      tavrin: {
        async postMessage(text) {
          const message = JSON.parse(text)
          if (message.shell !== undefined) {
            if (!SHELL_ACTIONS.has(message.shell)) throw new Error(`no shell facility ${message.shell}`)
            native.shell.push({ action: message.shell, args: message.args })
            return 'null'
          }
          const { cmd, args } = message
          native.calls.push({ cmd, args })
          const fault = contractFault(cmd, args)
          if (fault) {
            native.faults.push(fault)
            throw new Error(fault)
          }
          const h = native.handlers[cmd]
          const answer = h ? await h(args) : null
          return JSON.stringify(answer === undefined ? null : answer)
        },
      },
    },
  }
  native.sent = (cmd) => native.calls.filter((c) => c.cmd === cmd).map((c) => c.args)
  native.emit = (event, payload) => window.__TAVRIN__.emit(event, JSON.stringify(payload))
  return native
}

// A promise with its resolve and reject at hand.
export function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// A page of its own: fresh modules, stores and listeners, with the bridge installed.
export async function freshPage(vi) {
  vi.resetModules()
  delete window.__TAVRIN__
  const native = await import('../../src/native.js')
  native.installBridge(window)
  return native
}

// The screens the page loads on first use, loaded now, so that opening one in
// a test takes no longer than a flush of promises.
export function loadScreens() {
  return Promise.all(LAZY.map((load) => load()))
}

const LAZY = [
  () => import('../../src/views/RepoView.vue'),
  () => import('../../src/views/SettingsView.vue'),
  () => import('../../src/views/KestrowView.vue'),
  () => import('../../src/components/HelpPane.vue'),
]

// Resolves once the answers in flight have landed and a frame has passed: the
// repository screen applies the reads that follow its first rows only after
// those rows are painted.
export async function settled() {
  const { flushPromises } = await import('@vue/test-utils')
  await flushPromises()
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
  await flushPromises()
}
