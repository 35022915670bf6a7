// This machine's fleet membership, Boss mode and the fleet's status grid.
import { invoke, listen } from '../native.js'
import { mapFleetGrid, mapFleetStatus } from './mapping.js'
export { fleetPath, parseFleetPath, isFleetPath } from './dispatch.js'

const status = async (name, args) => mapFleetStatus(await invoke(name, args))

export const fleetStatus = () => status('fleet_status')
export const fleetJoin = (joinString, name, password, code) =>
  status('fleet_join', { joinString, name, password, code })
export const fleetLeave = () => status('fleet_leave')
export const fleetTakeCommand = (password, code) => status('fleet_take_command', { password, code })
export const fleetDropCommand = () => status('fleet_drop_command')

export async function fleetGrid() {
  return mapFleetGrid(await invoke('fleet_grid'))
}

// The repositories another machine offers.
export async function machineRepositories(machine) {
  const answer = await invoke('fleet_call', { machine, command: 'fleet_repositories', args: {} })
  return answer?.repositories ?? []
}

// Every "fleet-status", mapped; answers the function that stops listening.
export function onFleetStatus(fn) {
  return listen('fleet-status', (e) => fn(mapFleetStatus(e.payload)))
}

// Every "fleet-statuses" (it carries nothing); answers the function that stops listening.
export function onFleetStatuses(fn) {
  return listen('fleet-statuses', () => fn())
}
