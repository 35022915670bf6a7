// The region model inside the result editor's state: the regions, their ticks
// and the boundaries of their slices. Every operation is one transaction that
// rewrites slices and sets the ticks together, so the editor's undo covers
// ticks, clicks and typing alike.
import { EditorState, StateEffect, StateField, Transaction } from '@codemirror/state'
import { invertedEffects, isolateHistory } from '@codemirror/commands'
import { initialStates, regionText } from './model.js'

// Maps region boundaries through an edit: the first stays at 0; an empty
// region's start stays after an insertion at its position, every other one
// before it; the boundaries never cross.
export function mapBounds(bounds, changes) {
  const out = bounds.map((b, i) => {
    if (i === 0) return 0
    const empty = i < bounds.length - 1 ? bounds[i + 1] === b : false
    return changes.mapPos(b, empty ? 1 : -1)
  })
  for (let i = 1; i < out.length; i++) out[i] = Math.max(out[i], out[i - 1])
  out[out.length - 1] = changes.mapPos(bounds[bounds.length - 1], 1)
  return out
}

// Sets ticks and boundaries outright (its positions are those after the transaction).
const setModel = StateEffect.define({
  map: (value, mapping) => ({ ...value, bounds: mapBounds(value.bounds, mapping) }),
})

export const modelField = StateField.define({
  create: () => ({ regions: [], states: [], bounds: [0] }),
  update(model, tr) {
    for (const e of tr.effects) if (e.is(setModel)) return { ...model, states: e.value.states, bounds: e.value.bounds }
    if (!tr.docChanged) return model
    return { ...model, bounds: mapBounds(model.bounds, tr.changes) }
  },
})

// Undo puts the ticks and boundaries back exactly as they were.
export const invertModel = invertedEffects.of((tr) => {
  if (!tr.docChanged && !tr.effects.some((e) => e.is(setModel))) return []
  const old = tr.startState.field(modelField)
  return [setModel.of({ states: old.states, bounds: old.bounds })]
})

// The result document's starting text and model: each region's text under no
// ticks, or a saved result as the first region's slice.
export function initialModel(regions, saved) {
  const states = initialStates(regions)
  let doc
  let bounds
  if (saved != null) {
    doc = saved !== '' && !saved.endsWith('\n') ? saved + '\n' : saved
    bounds = [0, ...regions.map(() => doc.length)]
  } else {
    const texts = regions.map((r, i) => regionText(r, states[i]))
    doc = texts.join('')
    bounds = [0]
    for (const t of texts) bounds.push(bounds[bounds.length - 1] + t.length)
  }
  return { doc, model: { regions, states, bounds } }
}

export function modelState(regions, saved, extensions = []) {
  const { doc, model } = initialModel(regions, saved)
  return EditorState.create({ doc, extensions: [modelField.init(() => model), invertModel, ...extensions] })
}

export function slicesOf(state) {
  const { bounds } = state.field(modelField)
  const out = []
  for (let i = 0; i < bounds.length - 1; i++) out.push(state.doc.sliceString(bounds[i], bounds[i + 1]))
  return out
}

// The transaction that gives regions new ticks and rewrites the `rewrite`
// regions' slices from them (dropping any edit by hand there).
export function pickTransaction(state, states, rewrite) {
  const { regions, bounds } = state.field(modelField)
  const changes = []
  const next = [0]
  let shift = 0
  for (let i = 0; i < regions.length; i++) {
    if (rewrite.includes(i)) {
      const text = regionText(regions[i], states[i])
      changes.push({ from: bounds[i], to: bounds[i + 1], insert: text })
      shift += text.length - (bounds[i + 1] - bounds[i])
    }
    next.push(bounds[i + 1] + shift)
  }
  return state.update({
    changes,
    effects: setModel.of({ states, bounds: next }),
    annotations: [isolateHistory.of('full'), Transaction.userEvent.of('pick')],
  })
}

// One operation on the ticks of some regions, as one transaction.
export function pick(view, fn, rewrite) {
  const { states } = view.state.field(modelField)
  const next = states.map((s, i) => (rewrite.includes(i) ? fn(s, i) : s))
  view.dispatch(pickTransaction(view.state, next, rewrite))
}
