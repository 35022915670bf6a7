// Application commands.
import { invoke } from '../native.js'

export async function appInfo() {
  const a = await invoke('app_info')
  return { name: a.name, version: a.version, identifier: a.identifier, dataDir: a.data_dir, debugBuild: a.debug_build }
}

export function toggleDevtools() {
  return invoke('toggle_devtools')
}
