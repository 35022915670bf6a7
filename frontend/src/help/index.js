// The eight help documents, shipped as text and parsed once when the page starts.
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

export const documents = SOURCES.map(parseDocument)
export const topics = documents.flatMap((d) => d.topics)

const byId = new Map(topics.filter((t) => t.id).map((t) => [t.id, t]))

export const findTopic = (id) => byId.get(id) ?? null
// The title of a topic, or the id itself when no topic has it.
export const topicTitle = (id) => findTopic(id)?.title ?? id
export const topicSummary = (id) => findTopic(id)?.summary ?? ''
export const searchHelp = (query) => searchTopics(topics, query)
