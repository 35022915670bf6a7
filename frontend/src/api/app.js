// The application itself, its files, and the window shell's own facilities.
import { invoke, shellRequest } from '../native.js'
import { mapAppInfo } from './mapping.js'

export async function appInfo() {
  return mapAppInfo(await invoke('app_info'))
}

export const toggleDevtools = () => invoke('toggle_devtools')
export const readTextFile = (path) => invoke('read_text_file', { path })
export const writeTextFile = (path, contents) => invoke('write_text_file', { path, contents })
export const resetAppState = () => invoke('reset_app_state')
export const initFixtureRepos = (basePath) => invoke('init_fixture_repos', { basePath })
export const memoryReport = () => invoke('memory_report')

// The shell decides what it opens: a repository's folder or a file in it, never a URL.
export const writeClipboard = (text) => shellRequest('write_clipboard', { text })
export const openPath = (path) => shellRequest('open_path', { path })
export const showInFileManager = (paths) =>
  shellRequest('show_in_folder', { paths: Array.isArray(paths) ? paths : [paths] })
