// Agent access: the MCP server's status and the access policy.
import { invoke, listen } from '../native.js'
import { mapAgentAccess, mapAgentStatus } from './mapping.js'

const status = async (name, args) => mapAgentStatus(await invoke(name, args))
const access = async (name, args) => mapAgentAccess(await invoke(name, args))

export const enableAgentAccess = () => status('enable_agent_access')
export const disableAgentAccess = () => status('disable_agent_access')
export const agentAccessStatus = () => status('agent_access_status')
export const disconnectAgent = (id) => status('disconnect_agent', { id })
export const confirmSessionConnections = (session = null) => status('confirm_session_connections', { session })

export const getAgentAccess = () => access('get_agent_access')
export const setAgentAccess = (repoIds, level) => access('set_agent_access', { repoIds, level: level ?? null })
export const setAgentRules = (scope, id, rules) => access('set_agent_rules', { scope, id: id ?? null, rules })
export const setSessionRules = (session, repoId, rules) => access('set_session_rules', { session, repoId, rules })
export const clearAgentAccess = () => access('clear_agent_access')
export const forgetSession = (session, repoId = null) => access('forget_session', { session, repoId })
export const forgetUnseenSessions = (days) => access('forget_unseen_sessions', { days })

// Every "agent-status", mapped; answers the function that stops listening.
export function onAgentStatus(fn) {
  return listen('agent-status', (e) => fn(mapAgentStatus(e.payload)))
}
