import { computed, ref } from 'vue'
import { checkedSelection } from './screen.js'

// What the graph and the side columns show: the selected row ('wip', a commit,
// a stash's or a kept change's id) and the branch or tag picked in the refs
// panel. `log` holds the log's page; `head` is {commit, branch}.
export function useSelection(log, head) {
  const selected = ref(null)
  const activeRef = ref(null)
  const selectedRow = computed(() => log.value?.rows.find((r) => r.id === selected.value) ?? null)
  const highlighted = computed(() => new Set((selectedRow.value?.refs ?? []).map((r) => r.name)))

  // After a read: the selection stays where it still exists.
  function check(lists) {
    selected.value = checkedSelection(selected.value, lists)
  }
  function selectRef(name) {
    activeRef.value = name
    const row = log.value?.rows.find((r) => r.refs.some((l) => l.name === name))
    if (row) selected.value = row.id
  }
  function selectCommit(id) {
    selected.value = id
    const row = log.value?.rows.find((r) => r.id === id)
    if (activeRef.value && !row?.refs.some((l) => l.name === activeRef.value)) activeRef.value = null
  }
  function locate() {
    if (head.value.branch) selectRef(head.value.branch)
    else if (head.value.commit) selectCommit(head.value.commit)
  }
  const locateTitle = computed(() =>
    head.value.branch ? `Show ${head.value.branch} in the graph and the branch list` : 'Show HEAD in the graph',
  )
  function reset() {
    selected.value = null
    activeRef.value = null
  }

  return { selected, activeRef, selectedRow, highlighted, check, selectRef, selectCommit, locate, locateTitle, reset }
}
