// The quick switcher's rows and filter, and its open state.
import { ref } from 'vue'

export function switcherRows(library) {
  const profiles = new Map((library?.profiles ?? []).map((p) => [p.id, p]))
  const projects = new Map((library?.projects ?? []).map((p) => [p.id, p]))
  return (library?.repos ?? []).map((r) => {
    const profile = profiles.get(r.profileId)
    const project = r.projectId != null ? projects.get(r.projectId) : null
    return {
      id: r.id,
      trail: [profile?.name, project?.name, r.name].filter((s) => s).join(' › '),
      path: r.path,
      color: profile?.color || null,
    }
  })
}

// Every word of the query must occur in the row's trail or path, in any case.
export function filterRows(rows, query) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean)
  if (!words.length) return rows
  return rows.filter((row) => {
    const hay = `${row.trail} ${row.path}`.toLowerCase()
    return words.every((w) => hay.includes(w))
  })
}

const open = ref(false)

export function useSwitcher() {
  return {
    open,
    show: () => (open.value = true),
    hide: () => (open.value = false),
    toggle: () => (open.value = !open.value),
  }
}
