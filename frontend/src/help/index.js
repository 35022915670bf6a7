// The eight help documents, shipped as text and each parsed when first needed:
// a screen's first drawing asks for the titles of a few topics, not for every
// document.
import { parseDocument, searchTopics } from './parse.js'
import library from './library.md?raw'
import repositoryView from './repository-view.md?raw'
import changes from './changes.md?raw'
import branches from './branches.md?raw'
import sync from './sync.md?raw'
import history from './history.md?raw'
import settings from './settings.md?raw'
import tour from './tour.md?raw'

const SOURCES = [library, repositoryView, changes, branches, sync, history, settings, tour]

const parsed = []
const documentAt = (i) => (parsed[i] ??= parseDocument(SOURCES[i]))

let all = null
// Every document, in order, with the table of all topics by id.
function everything() {
  if (!all) {
    const documents = SOURCES.map((_, i) => documentAt(i))
    const topics = documents.flatMap((d) => d.topics)
    all = { documents, topics, byId: new Map(topics.filter((t) => t.id).map((t) => [t.id, t])) }
  }
  return all
}

// The document that marks each id, found by a look for the markers alone;
// the parsed document has the last word.
const MARKER = /^<!--\s*id:\s*([a-z0-9-]+)/gm
const markedIn = new Map()
SOURCES.forEach((source, i) => {
  for (const m of source.matchAll(MARKER)) markedIn.set(m[1], i)
})

export const allDocuments = () => everything().documents
export const allTopics = () => everything().topics

export function findTopic(id) {
  const i = markedIn.get(id)
  const found = i === undefined ? undefined : documentAt(i).topics.findLast((t) => t.id === id)
  return found ?? everything().byId.get(id) ?? null
}
// The title of a topic, or the id itself when no topic has it.
export const topicTitle = (id) => findTopic(id)?.title ?? id
export const topicSummary = (id) => findTopic(id)?.summary ?? ''
export const searchHelp = (query) => searchTopics(allTopics(), query)
