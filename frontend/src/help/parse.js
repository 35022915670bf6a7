// The help documents' small markup: a document title, topics with their
// marker, sections, and the blocks and inline pieces of each section.
// Everything here turns text into plain records; nothing becomes markup.

const MARKER = /^<!--\s*id:\s*([a-z0-9-]+)((?:\s*;\s*[a-z]+)*)\s*-->$/
const BULLET = /^[-*]\s+/
const NUMBERED = /^\d+\.\s+/
const TASK = '[ ] '

// The marker's id and flags, or null when the line is no marker.
function parseMarker(line) {
  const m = MARKER.exec(line.trim())
  if (!m) return null
  const flags = m[2]
    .split(';')
    .map((f) => f.trim())
    .filter(Boolean)
  return { id: m[1], flags }
}

// Inline pieces, matched left to right: code, strong, emphasis, topic links.
export function parseInline(text) {
  const nodes = []
  let plain = ''
  const flush = () => {
    if (plain) nodes.push({ kind: 'text', text: plain })
    plain = ''
  }
  let i = 0
  while (i < text.length) {
    const c = text[i]
    if (c === '`') {
      const end = text.indexOf('`', i + 1)
      if (end > i) {
        flush()
        nodes.push({ kind: 'code', text: text.slice(i + 1, end) })
        i = end + 1
        continue
      }
    } else if (text.startsWith('**', i)) {
      let end = text.indexOf('**', i + 2)
      // In a run of stars the last two close, so "**a *b***" holds its emphasis.
      while (end > 0 && text[end + 2] === '*') end += 1
      if (end > i + 2) {
        flush()
        nodes.push({ kind: 'strong', children: parseInline(text.slice(i + 2, end)) })
        i = end + 2
        continue
      }
    } else if (c === '*' && i + 1 < text.length && !/[\s*]/.test(text[i + 1])) {
      const end = text.indexOf('*', i + 1)
      if (end > i + 1) {
        flush()
        nodes.push({ kind: 'em', children: parseInline(text.slice(i + 1, end)) })
        i = end + 1
        continue
      }
    } else if (c === '[') {
      const m = /^\[([^\]]*)\]\(#([a-z0-9-]+)\)/.exec(text.slice(i))
      if (m) {
        flush()
        nodes.push({ kind: 'link', id: m[2], children: parseInline(m[1]) })
        i += m[0].length
        continue
      }
    }
    plain += c
    i += 1
  }
  flush()
  return nodes
}

// The characters of inline pieces without their markup.
function inlineText(nodes) {
  return nodes.map((n) => (n.children ? inlineText(n.children) : n.text)).join('')
}

export function blockText(block) {
  if (block.kind === 'code') return block.text
  if (block.kind === 'paragraph') return inlineText(block.inline)
  return block.items.map((item) => inlineText(item.inline)).join(' ')
}

// The blocks of one section's lines; task items get their ids from `taskPrefix`
// ("topic/Section") and their position.
function parseBlocks(lines, taskPrefix) {
  const blocks = []
  let para = null
  let list = null
  let code = null
  const endPara = () => {
    if (para) blocks.push({ kind: 'paragraph', text: para.join(' ') })
    para = null
  }
  const endList = () => {
    if (list) blocks.push(list)
    list = null
  }
  for (const line of lines) {
    if (code) {
      if (line.trim().startsWith('```')) {
        blocks.push({ kind: 'code', text: code.join('\n') })
        code = null
      } else {
        code.push(line)
      }
      continue
    }
    if (line.trim().startsWith('```')) {
      endPara()
      endList()
      code = []
      continue
    }
    if (line.trim() === '') {
      endPara()
      endList()
      continue
    }
    const indented = /^\s/.test(line)
    const bullet = !indented && BULLET.exec(line)
    const numbered = !indented && !bullet && NUMBERED.exec(line)
    if (bullet || numbered) {
      endPara()
      const ordered = !!numbered
      if (list && list.ordered !== ordered) endList()
      list ??= { kind: 'list', ordered, items: [] }
      list.items.push(line.slice((bullet || numbered)[0].length))
      continue
    }
    if (indented && list) {
      list.items[list.items.length - 1] += ' ' + line.trim()
      continue
    }
    endList()
    para ??= []
    para.push(line.trim())
  }
  // An unclosed fence still shows what it holds.
  if (code) blocks.push({ kind: 'code', text: code.join('\n') })
  endPara()
  endList()
  return blocks.map((b, index) => finishBlock(b, index, taskPrefix))
}

function finishBlock(block, index, taskPrefix) {
  if (block.kind === 'code') return block
  if (block.kind === 'paragraph') return { kind: 'paragraph', inline: parseInline(block.text) }
  const tasks = !block.ordered && block.items.every((t) => t.startsWith(TASK))
  const items = block.items.map((t, i) => {
    const text = tasks ? t.slice(TASK.length) : t
    const item = { inline: parseInline(text) }
    if (tasks) item.id = `${taskPrefix}#${index}.${i}`
    return item
  })
  return tasks ? { kind: 'tasks', items } : { kind: 'list', ordered: block.ordered, items }
}

// One document: its title (the category of its topics) and its topics.
export function parseDocument(source) {
  const lines = source.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l))
  let title = ''
  const raw = []
  let topic = null
  let section = null
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]
    if (line.startsWith('# ')) {
      title = line.slice(2).trim()
      topic = null
      section = null
    } else if (line.startsWith('## ')) {
      topic = { title: line.slice(3).trim(), id: '', flags: [], sections: [] }
      section = null
      raw.push(topic)
      const marker = i + 1 < lines.length ? parseMarker(lines[i + 1]) : null
      if (marker) {
        topic.id = marker.id
        topic.flags = marker.flags
        i += 1
      }
    } else if (line.startsWith('### ') && topic) {
      section = { heading: line.slice(4).trim(), lines: [] }
      topic.sections.push(section)
    } else if (section) {
      // Lines of a topic before its first section are not shown.
      section.lines.push(line)
    }
  }
  const topics = raw.map((t) => {
    const sections = t.sections.map((s) => ({
      heading: s.heading,
      blocks: parseBlocks(s.lines, `${t.id}/${s.heading}`),
    }))
    const short = sections.find((s) => s.heading === 'In short')
    const summary = short ? short.blocks.map(blockText).join(' ').trim() : ''
    const text = [t.title, ...sections.flatMap((s) => s.blocks.map(blockText))].join('\n').toLowerCase()
    return {
      id: t.id,
      title: t.title,
      category: title,
      git: t.flags.includes('git'),
      risky: t.flags.includes('risky'),
      sections,
      summary,
      text,
    }
  })
  return { title, topics }
}

// Topics whose text holds every word of the query; those whose title holds
// every word come first, each group in the order given.
export function searchTopics(topics, query) {
  const words = String(query ?? '')
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean)
  if (!words.length) return []
  const hits = topics.filter((t) => words.every((w) => t.text.includes(w)))
  const inTitle = (t) => words.every((w) => t.title.toLowerCase().includes(w))
  return [...hits.filter(inTitle), ...hits.filter((t) => !inTitle(t))]
}
