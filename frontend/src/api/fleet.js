// Fleet commands and the page form of the fleet status.
import { invoke } from '../native.js'

export function mapFleetStatus(s) {
  return {
    joined: s.joined,
    machine: s.machine,
    joinString: s.join_string,
    state: s.state,
    note: s.note,
    retryIn: s.retry_in,
    machines: (s.machines ?? []).map((m) => ({ name: m.name, online: m.online, lastSeen: m.last_seen, version: m.version })),
    bossUntil: s.boss_until,
    revision: s.revision,
  }
}

export async function fleetStatus() {
  return mapFleetStatus(await invoke('fleet_status'))
}
