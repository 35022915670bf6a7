// Where a dialog puts the focus when it opens, and how it keeps a new error
// line in view above its buttons.

const FIELDS = 'input:not([type=hidden]), select, textarea, [contenteditable="true"]'

const usable = (el) => !el.disabled && !el.closest('[hidden], [inert]') && el.getClientRects().length > 0

// The first field of the body; without one its primary button, then its
// submit button, then the first of its buttons. A destructive action is never
// taken by itself: a stray Enter must not confirm a deletion.
export function initialFocus(body) {
  if (!body) return null
  const field = [...body.querySelectorAll(FIELDS)].find(usable)
  if (field) return field
  const buttons = [...body.querySelectorAll('button')].filter(usable)
  return (
    buttons.find((b) => b.classList.contains('primary')) ??
    buttons.find((b) => b.type === 'submit' && !b.classList.contains('danger')) ??
    buttons.find((b) => b.closest('.buttons') && !b.classList.contains('danger')) ??
    null
  )
}

// The scroll offset of `body` that shows `el` whole between the top of the
// body and the top of the buttons that stand over its bottom edge (`cover`
// pixels high); `top`/`bottom` are el's edges, `viewTop` the body's, all in
// the same pixels. Unchanged when it shows already.
export function revealOffset({ scrollTop, viewTop, viewHeight, cover, top, bottom }) {
  const shownBottom = viewTop + viewHeight - cover
  if (top < viewTop) return Math.max(0, scrollTop - (viewTop - top))
  if (bottom > shownBottom) return scrollTop + Math.min(bottom - shownBottom, top - viewTop)
  return scrollTop
}
