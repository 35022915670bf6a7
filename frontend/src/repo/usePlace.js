import { computed, ref, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'
import * as repoApi from '../api/repo.js'
import { useLibrary } from '../stores/library.js'
import { resolveRoute } from './screen.js'

// Which repository the screen shows (the library's entry, a worktree or
// submodule folder of it, or a repository of another machine), the identity
// commits are made with there, and the moves to its other folders.
// `id` is a ref of the library id the route names; `worktrees()` answers the
// repository's worktrees as last read.
export function usePlace(id, { worktrees = () => [] } = {}) {
  const route = useRoute()
  const router = useRouter()
  const library = useLibrary()
  let alive = true

  const resolved = computed(() => resolveRoute(id.value, route.query, library.findRepo))
  const repo = computed(() => resolved.value?.repo ?? null)
  const path = computed(() => repo.value?.path ?? null)
  const remote = computed(() => resolved.value?.machine ?? null)
  const entry = computed(() => (remote.value ? null : library.findRepo(id.value)))
  const place = computed(() => (entry.value ? library.placeOf(entry.value) : null))
  const notFound = computed(() => library.loaded && !resolved.value)
  const sub = computed(() => resolved.value?.sub ?? null)
  const identity = ref(null)

  // An answer is shown only while the screen still shows the repository asked.
  const stillHere = (p) => alive && path.value === p

  watch(
    [path, remote],
    async ([p, machine]) => {
      identity.value = null
      if (!p) return
      if (machine) {
        const found = await repoApi.remoteIdentity(p)
        if (path.value === p) identity.value = found
      } else if (entry.value) {
        identity.value = library.identityOf(entry.value)
      }
    },
    { immediate: true },
  )

  function openWorktree(folder) {
    const main = worktrees()?.find((w) => w.isMain)
    if (main && main.path === folder) return router.push({ name: 'repo', params: { id: id.value } })
    return router.push({ name: 'repo', params: { id: id.value }, query: { wt: folder } })
  }
  function openSubmodule(subPath) {
    const here = path.value.replace(/\/+$/, '')
    const q = { ...route.query }
    router.push({
      name: 'repo',
      params: { id: id.value },
      query: { wt: `${here}/${subPath}`, sub: q.sub ? `${q.sub}/${subPath}` : subPath },
    })
  }
  function backToParent() {
    if (window.history.length > 1) router.back()
    else router.push({ name: 'repo', params: { id: id.value } })
  }

  return {
    resolved,
    repo,
    path,
    remote,
    entry,
    place,
    notFound,
    sub,
    identity,
    stillHere,
    openWorktree,
    openSubmodule,
    backToParent,
    leave: () => (alive = false),
  }
}
