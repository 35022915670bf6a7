// Resolves once what the DOM holds now has been painted: the rAF callback runs
// before the frame's paint, the timeout after it.
export function afterPaint() {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') setTimeout(resolve, 0)
    else requestAnimationFrame(() => setTimeout(resolve, 0))
  })
}
