// The known SSH hosts and their published key lists.
import { invoke } from '../native.js'
import { mapKnownHosts } from './mapping.js'

export async function knownHosts() {
  return mapKnownHosts(await invoke('known_hosts'))
}

// Without a fingerprint the whole host goes.
export async function removeKnownHost(host, fingerprint = null) {
  return mapKnownHosts(await invoke('remove_known_host', { host, fingerprint }))
}

export async function setHostPublishedKeys(host, url) {
  return mapKnownHosts(await invoke('set_host_published_keys', { host, url: url ?? null }))
}

export async function setConfirmHostKeysOverHttps(on) {
  return mapKnownHosts(await invoke('set_confirm_host_keys_over_https', { on }))
}

export function checkHostPublishedKeys(host) {
  return invoke('check_host_published_keys', { host })
}
