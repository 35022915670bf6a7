// The header's indicator texts, from the agent and fleet statuses.
const two = (n) => String(n).padStart(2, '0')

export function bossOn(fleet) {
  return fleet?.bossUntil != null
}

export function pillShown(fleet) {
  return !!fleet?.joined && (bossOn(fleet) || fleet.state === 'online')
}

export function pillText(fleet) {
  return bossOn(fleet) ? 'Boss' : 'Take command'
}

export function pillTooltip(fleet) {
  if (!bossOn(fleet)) return 'Take command: the admin password and a code make this window Boss of the fleet'
  const end = new Date(fleet.bossUntil * 1000)
  return `Boss mode: this window can work on every machine of the fleet. Ends at ${two(end.getHours())}:${two(end.getMinutes())} unless used (each use extends it); Stand down in the Kestrow tab ends it now.`
}

export function pillLabel(fleet) {
  return bossOn(fleet) ? 'Boss mode is on; open the Kestrow tab' : 'Take command of the fleet'
}

export function fleetTooltip(fleet) {
  const state =
    fleet.state === 'online'
      ? 'connected to Kestrow'
      : fleet.state === 'refused'
        ? `not admitted: ${fleet.note ?? ''}`
        : 'reconnecting to Kestrow'
  return `Fleet: this machine is ${fleet.machine ?? ''}, ${state}${bossOn(fleet) ? ', Boss' : ''}. Open the Kestrow tab.`
}

export function agentTooltip(status) {
  const agents = status.agents ?? []
  if (!agents.length) return 'MCP server: agent access is on, waiting for an AI agent to connect. Click to turn it off.'
  const who = agents.length === 1 ? 'an AI agent is' : `${agents.length} AI agents are`
  return `MCP server: ${who} connected and can reach the repositories you opened to them in Settings: ${agents.map((a) => a.label).join(', ')}. Click to disconnect one, or turn agent access off.`
}

export function agentLabel(status) {
  const n = (status.agents ?? []).length
  return status.connected
    ? `MCP server, ${Math.max(1, n)} connected; disconnect one or turn agent access off`
    : 'MCP server on, waiting for an agent; turn it off'
}
