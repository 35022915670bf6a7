// The agent store: agent access status and policy as last answered or announced.
import { shallowReactive } from 'vue'
import * as api from '../api/agents.js'
import { emptyAgentAccess } from '../api/mapping.js'

let store = null

export function useAgents() {
  if (store) return store
  const state = shallowReactive({ status: null, access: emptyAgentAccess() })

  async function readAccess() {
    try {
      state.access = await api.getAgentAccess()
    } catch {
      // A background read leaves the last policy.
    }
  }

  async function readStatus() {
    try {
      state.status = await api.agentAccessStatus()
    } catch {
      // A background read leaves the last status.
    }
  }

  const policy =
    (fn) =>
    async (...args) => {
      state.access = await fn(...args)
      state.status = await api.agentAccessStatus()
      return state.access
    }
  const statusAction =
    (fn) =>
    async (...args) => {
      state.status = await fn(...args)
      return state.status
    }

  store = {
    get status() {
      return state.status
    },
    get access() {
      return state.access
    },
    refresh: () => Promise.all([readStatus(), readAccess()]).then(() => undefined),
    setLevel: policy(api.setAgentAccess),
    setRules: policy(api.setAgentRules),
    setSession: policy(api.setSessionRules),
    forget: policy(api.forgetSession),
    forgetUnseen: policy(api.forgetUnseenSessions),
    clearAll: policy(api.clearAgentAccess),
    confirmSessions: statusAction((session = null) => api.confirmSessionConnections(session)),
    enable: statusAction(api.enableAgentAccess),
    disable: statusAction(api.disableAgentAccess),
    disconnect: statusAction(api.disconnectAgent),
  }

  api.onAgentStatus((status) => {
    state.status = status
    readAccess()
  })
  store.refresh()
  return store
}
