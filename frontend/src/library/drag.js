// The drag in progress on the Library screen, shared by the tree and the
// sidebar: {kind "repo"|"project", id, profileId, projectId}, and the
// highlighted target's key ("nav:{id}" in the sidebar, the id in the tree).
import { ref } from 'vue'
import { validDrop } from './tree.js'

export const dragging = ref(null)
export const overKey = ref(null)

// Handlers for one drop target; `move` gets the drag and the target.
export function dropTarget(key, target, move) {
  return {
    dragover(e) {
      // The nearest target decides for a repository; a project passes to its profile.
      if (!validDrop(dragging.value, target())) {
        if (dragging.value?.kind === 'repo') e.stopPropagation()
        return
      }
      e.preventDefault()
      e.stopPropagation()
      e.dataTransfer.dropEffect = 'move'
      overKey.value = key()
    },
    dragleave(e) {
      if (e.currentTarget.contains(e.relatedTarget)) return
      if (overKey.value === key()) overKey.value = null
    },
    drop(e) {
      const drag = dragging.value
      overKey.value = null
      if (!validDrop(drag, target())) return
      e.preventDefault()
      e.stopPropagation()
      dragging.value = null
      move(drag, target())
    },
  }
}

export function endDrag() {
  dragging.value = null
  overKey.value = null
}
