// Agent access commands and the page form of their status.
import { invoke } from '../native.js'

export function mapAgentStatus(s) {
  return {
    enabled: s.enabled,
    connected: s.connected,
    agents: s.agents ?? [],
    counts: { open: s.open, change: s.change, push: s.push, pushUnasked: s.push_unasked },
    setupCommand: s.setup_command,
  }
}

export async function agentAccessStatus() {
  return mapAgentStatus(await invoke('agent_access_status'))
}

export async function disableAgentAccess() {
  return mapAgentStatus(await invoke('disable_agent_access'))
}

export async function disconnectAgent(id) {
  return mapAgentStatus(await invoke('disconnect_agent', { id }))
}
