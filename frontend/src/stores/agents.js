// The agent store: agent access status as last answered or announced.
import { reactive } from 'vue'
import { listen } from '../native.js'
import { agentAccessStatus, disableAgentAccess, disconnectAgent, mapAgentStatus } from '../api/agents.js'

let store = null

export function useAgents() {
  if (store) return store
  store = reactive({
    status: null,
    async refresh() {
      try {
        store.status = await agentAccessStatus()
      } catch {
        // a background read leaves the last status
      }
    },
    async disable() {
      store.status = await disableAgentAccess()
    },
    async disconnect(id) {
      store.status = await disconnectAgent(id)
    },
  })
  listen('agent-status', (e) => (store.status = mapAgentStatus(e.payload)))
  store.refresh()
  return store
}
