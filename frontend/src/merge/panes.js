// The conflict editor's CodeMirror panes: the side panes with their bars,
// pickable lines and fillers, the result with its status bars, line classes,
// placeholder and origin margin, and the look shared by all of them.
import { Compartment, EditorState, RangeSet, StateEffect, StateField } from '@codemirror/state'
import { Decoration, EditorView, GutterMarker, WidgetType, gutter, keymap, lineNumbers } from '@codemirror/view'
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands'
import { HighlightStyle, LanguageDescription, syntaxHighlighting } from '@codemirror/language'
import { tags as t } from '@lezer/highlight'
import { languages } from '@codemirror/language-data'
import { invertModel, modelField, initialModel } from './field.js'
import { headLabel, lineCount, regionOrigins, sideChecked, sideLines, statusText } from './model.js'

export const DEFAULT_LINE_HEIGHT = 22

// Carries the whole picture of the model that every pane draws.
export const redecorate = StateEffect.define()

const highlight = HighlightStyle.define([
  {
    tag: [t.keyword, t.modifier, t.controlKeyword, t.operatorKeyword, t.definitionKeyword, t.moduleKeyword],
    color: 'var(--syntax-keyword)',
  },
  { tag: [t.string, t.special(t.string), t.regexp, t.character], color: 'var(--syntax-string)' },
  { tag: t.comment, color: 'var(--syntax-comment)', fontStyle: 'italic' },
  { tag: [t.number, t.bool, t.null, t.atom, t.unit], color: 'var(--syntax-number)' },
  { tag: [t.typeName, t.className, t.namespace, t.tagName], color: 'var(--syntax-type)' },
  {
    tag: [t.function(t.variableName), t.function(t.propertyName), t.macroName, t.labelName],
    color: 'var(--syntax-function)',
  },
  { tag: [t.operator, t.escape], color: 'var(--syntax-operator)' },
  { tag: [t.propertyName, t.attributeName], color: 'var(--syntax-property)' },
  { tag: [t.meta, t.annotation, t.processingInstruction, t.heading], color: 'var(--syntax-meta)' },
  { tag: t.strong, fontWeight: '600' },
  { tag: t.emphasis, fontStyle: 'italic' },
  { tag: t.link, textDecoration: 'underline' },
  { tag: t.invalid, color: 'var(--color-error)' },
])

const theme = EditorView.theme({
  '&': {
    height: '100%',
    backgroundColor: 'var(--color-bg-inset)',
    color: 'var(--color-text)',
    fontSize: 'var(--fs-md)',
  },
  '&.cm-focused': { outline: '2px solid var(--color-accent)', outlineOffset: '-2px' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.6' },
  '.cm-content': { caretColor: 'var(--color-accent)' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--color-accent)' },
  '.cm-gutters': { backgroundColor: 'var(--color-bg-inset)', color: 'var(--color-text-disabled)', border: 'none' },
  '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'transparent' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
    backgroundColor: 'color-mix(in srgb, var(--color-accent) 30%, transparent)',
  },
})

const common = () => [lineNumbers(), theme, syntaxHighlighting(highlight)]

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag)
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v)
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v)
  }
  for (const c of children) e.append(c)
  return e
}

// Keeps the editor from taking clicks on a widget's controls as its own.
class Widget extends WidgetType {
  ignoreEvent() {
    return true
  }
}

class Filler extends Widget {
  constructor(px, undo) {
    super()
    this.px = px
    this.undo = undo // {label, run} for an undone one-sided region without base lines
  }
  eq(o) {
    return o.px === this.px && o.undo?.label === this.undo?.label
  }
  get estimatedHeight() {
    return this.px
  }
  toDOM() {
    const d = el('div', { class: 'cm-merge-filler', 'aria-hidden': this.undo ? null : 'true' })
    d.style.height = `${this.px}px`
    if (this.undo) {
      d.append(
        el(
          'button',
          { type: 'button', class: 'cm-merge-retake', title: 'Take the change again', onclick: this.undo.run },
          `↺ Take ${this.undo.label}'s change`,
        ),
      )
    }
    return d
  }
}

class Head extends Widget {
  constructor(p) {
    super()
    this.p = p // {label, checked, number, focused, disabled, toggle, px}
  }
  eq(o) {
    const a = this.p
    const b = o.p
    return (
      a.label === b.label &&
      a.checked === b.checked &&
      a.number === b.number &&
      a.focused === b.focused &&
      a.disabled === b.disabled &&
      a.px === b.px
    )
  }
  get estimatedHeight() {
    return this.p.px
  }
  toDOM() {
    const p = this.p
    // The box shows the model's answer, not the browser's own toggle.
    const box = el('input', {
      type: 'checkbox',
      disabled: p.disabled,
      onclick: (e) => {
        e.preventDefault()
        p.toggle()
      },
    })
    box.checked = p.checked
    const d = el(
      'div',
      { class: `cm-merge-head${p.focused ? ' focused' : ''}` },
      el('label', {}, box, p.label),
      el('span', { class: 'cm-merge-tag' }, `Conflict ${p.number}`),
    )
    d.style.height = `${p.px}px`
    return d
  }
}

class StatusBar extends Widget {
  constructor(p) {
    super()
    this.p = p // {number, text, status, focused, button, reset, px}
  }
  eq(o) {
    const a = this.p
    const b = o.p
    return (
      a.number === b.number &&
      a.text === b.text &&
      a.status === b.status &&
      a.focused === b.focused &&
      a.button === b.button &&
      a.px === b.px
    )
  }
  get estimatedHeight() {
    return this.p.px
  }
  toDOM() {
    const p = this.p
    const d = el(
      'div',
      { id: `merge-status-${p.number}`, class: `cm-merge-status status-${p.status}${p.focused ? ' focused' : ''}` },
      el('span', {}, `Conflict ${p.number}: ${p.text}`),
    )
    if (p.button) d.append(el('button', { type: 'button', class: 'cm-merge-reset', onclick: p.reset }, p.button))
    d.style.height = `${p.px}px`
    return d
  }
}

class Placeholder extends Widget {
  eq() {
    return true
  }
  toDOM() {
    return el('span', { class: 'cm-merge-placeholder' }, 'Open conflict: tick a side, click lines, or type here')
  }
}

const MARKS = {
  ours: ['O', 'From ours'],
  theirs: ['T', 'From theirs'],
  both: ['=', 'Changed alike on both sides'],
  base: ['B', 'The base'],
  edited: ['✎', 'Edited by hand'],
  open: ['?', 'Open conflict'],
}

class Origin extends GutterMarker {
  constructor(kind, button) {
    super()
    this.kind = kind
    this.button = button // {title, run} on a region's first line
  }
  eq(o) {
    return o.kind === this.kind && o.button?.title === this.button?.title
  }
  toDOM() {
    const [mark, title] = MARKS[this.kind]
    if (this.button)
      return el(
        'button',
        {
          type: 'button',
          tabindex: '-1',
          'aria-hidden': 'true',
          class: `cm-merge-mark mark-${this.kind}`,
          title: this.button.title,
          onmousedown: (e) => e.preventDefault(),
          onclick: this.button.run,
        },
        mark,
      )
    return el('span', { class: `cm-merge-mark mark-${this.kind}`, title }, mark)
  }
}

// ---- the picture every pane draws ----

// The decorations of side pane `side`; `starts` holds each region's first line
// (0-based) in that pane's document of `total` lines.
function sideDecorations(doc, side, starts, total, pic) {
  const out = []
  const px = pic.lineHeight
  pic.regions.forEach((region, i) => {
    const count = sideLines(region, side).length
    const first = starts[i]
    // A region with no lines here after the last line sits below everything.
    const atEnd = count === 0 && first >= total && total > 0
    const before = (widget) => {
      if (atEnd) out.push(Decoration.widget({ block: true, side: 1, widget }).range(doc.length))
      else out.push(Decoration.widget({ block: true, side: -1, widget }).range(doc.line(first + 1).from))
    }
    if (region.kind === 'conflict') {
      const n = pic.numbers[i]
      before(
        new Head({
          label: headLabel(region, pic.states[i], side, pic.labels),
          checked: sideChecked(region, pic.states[i], side),
          number: n,
          focused: pic.focused === n - 1,
          disabled: pic.busy,
          toggle: () => pic.actions.takeSide(i, side),
          px,
        }),
      )
    }
    for (let l = 0; l < count; l++) {
      const classes = []
      if (region.kind === 'conflict') {
        classes.push('cm-merge-conflict', 'cm-merge-pickable')
        if (pic.states[i].picks.some((p) => p.side === side && p.line === l))
          classes.push('cm-merge-picked', `picked-${side}`)
      } else if (region.kind !== 'same' && (side === 'base' || region.kind === side || region.kind === 'both')) {
        classes.push('cm-merge-change', `change-${side}`)
      }
      if (classes.length) out.push(Decoration.line({ class: classes.join(' ') }).range(doc.line(first + l + 1).from))
    }
    const pad = pic.heights[i] - count
    if (pad > 0) {
      const filler = new Filler(pad * px)
      if (count > 0)
        out.push(Decoration.widget({ block: true, side: 1, widget: filler }).range(doc.line(first + count).to))
      else before(filler)
    }
  })
  return Decoration.set(out, true)
}

const LINE_CLASS = { edited: 'cm-merge-edited', open: 'cm-merge-open', picked: 'cm-merge-resolved' }

// The result's decorations and its margin marks.
function resultDecorations(doc, pic) {
  const out = []
  const marks = []
  const px = pic.lineHeight
  pic.regions.forEach((region, i) => {
    const status = pic.statuses[i]
    const state = pic.states[i]
    const firstLine = doc.lineAt(Math.min(pic.bounds[i], doc.length))
    const count = lineCount(pic.slices[i])
    const before = (widget) => out.push(Decoration.widget({ block: true, side: -1, widget }).range(firstLine.from))
    if (region.kind === 'conflict') {
      const n = pic.numbers[i]
      const button = status === 'edited' ? 'Reset to the ticks' : status === 'picked' ? 'Clear' : null
      before(
        new StatusBar({
          number: n,
          text: statusText(status, state, pic.labels),
          status,
          focused: pic.focused === n - 1,
          button,
          reset: () => (status === 'picked' ? pic.actions.clear(i) : pic.actions.reset(i)),
          px,
        }),
      )
    }
    const origins = status === 'edited' ? null : regionOrigins(region, state)
    for (let l = 0; l < count && firstLine.number + l <= doc.lines; l++) {
      const line = doc.line(firstLine.number + l)
      const cls = status === 'auto' ? `cm-merge-auto auto-${region.kind}` : LINE_CLASS[status]
      if (cls) out.push(Decoration.line({ class: cls }).range(line.from))
      if (status === 'open' && line.length === 0)
        out.push(Decoration.widget({ side: 1, widget: new Placeholder() }).range(line.from))
      const kind = status === 'edited' ? 'edited' : origins[l] === 'same' ? null : origins[l]
      if (!kind) continue
      let button = null
      if (l === 0 && status === 'edited')
        button = { title: 'Edited by hand: click to drop the edit', run: () => pic.actions.reset(i) }
      else if (l === 0 && status === 'auto')
        button = {
          title: state.undone
            ? 'The base, put back: click to take the change again'
            : 'Taken from one side: click to put the base back',
          run: () => pic.actions.toggleUndone(i),
        }
      marks.push(new Origin(kind, button).range(line.from))
    }
    const pad = pic.heights[i] - count
    if (pad > 0) {
      const undo =
        status === 'auto' && state.undone && region.base.length === 0
          ? { label: pic.labels[region.kind], run: () => pic.actions.toggleUndone(i) }
          : null
      const filler = new Filler(pad * px, undo)
      const last = firstLine.number + count - 1
      if (count > 0 && last <= doc.lines)
        out.push(Decoration.widget({ block: true, side: 1, widget: filler }).range(doc.line(last).to))
      else before(filler)
    }
  })
  return { decorations: Decoration.set(out, true), marks: RangeSet.of(marks, true) }
}

// A field that redraws from each picture it is handed.
function pictureField(draw) {
  return StateField.define({
    create: () => ({ decorations: Decoration.none, marks: null }),
    update(value, tr) {
      for (const e of tr.effects) if (e.is(redecorate)) return draw(tr.state.doc, e.value)
      if (!tr.docChanged) return value
      return { decorations: value.decorations.map(tr.changes), marks: value.marks?.map(tr.changes) ?? null }
    },
    provide: (f) => EditorView.decorations.from(f, (v) => v.decorations),
  })
}

// ---- building the panes ----

// A read-only side pane: its document, each region's first line, its editor.
export function sidePane(parent, side, regions, onPick) {
  const starts = []
  const lines = []
  for (const r of regions) {
    starts.push(lines.length)
    lines.push(...sideLines(r, side))
  }
  const language = new Compartment()
  const field = pictureField((doc, pic) => ({
    decorations: sideDecorations(doc, side, starts, lines.length, pic),
    marks: null,
  }))
  const click = EditorView.domEventHandlers({
    click(e, view) {
      if (!view.state.selection.main.empty || !e.target.closest?.('.cm-line')) return false
      const pos = view.posAtDOM(e.target.closest('.cm-line'))
      const line = view.state.doc.lineAt(pos).number - 1
      const i = regions.findIndex(
        (r, k) => r.kind === 'conflict' && line >= starts[k] && line < starts[k] + sideLines(r, side).length,
      )
      if (i < 0) return false
      onPick(i, side, line - starts[i])
      return true
    },
  })
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: lines.join('\n'),
      extensions: [
        common(),
        language.of([]),
        EditorState.readOnly.of(true),
        EditorView.editable.of(false),
        field,
        click,
      ],
    }),
  })
  view.contentDOM.setAttribute('aria-label', `${side[0].toUpperCase()}${side.slice(1)} side`)
  return { view, language, side }
}

export function resultPane(parent, regions, saved, onChange) {
  const language = new Compartment()
  const field = pictureField(resultDecorations)
  const origins = gutter({ class: 'cm-merge-origins', markers: (v) => v.state.field(field).marks ?? RangeSet.empty })
  const { doc, model } = initialModel(regions, saved)
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc,
      extensions: [
        common(),
        language.of([]),
        history(),
        // Alt+↑ and Alt+↓ go to conflicts here rather than moving lines.
        keymap.of([
          ...defaultKeymap.filter((b) => b.key !== 'Alt-ArrowUp' && b.key !== 'Alt-ArrowDown'),
          ...historyKeymap,
        ]),
        modelField.init(() => model),
        invertModel,
        field,
        origins,
        EditorView.updateListener.of((u) => {
          if (u.docChanged || u.transactions.some((tr) => tr.effects.some((e) => !e.is(redecorate)))) onChange()
        }),
      ],
    }),
  })
  view.contentDOM.setAttribute('aria-label', 'Result')
  return { view, language, side: 'result' }
}

// The language for the file's name, loaded and put into every pane; plain text when none.
export async function loadLanguage(panes, fileName) {
  const desc = LanguageDescription.matchFilename(languages, fileName)
  if (!desc) return
  let support
  try {
    support = await desc.load()
  } catch {
    return
  }
  for (const p of panes) if (p.view) p.view.dispatch({ effects: p.language.reconfigure(support) })
}
