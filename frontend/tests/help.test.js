import { describe, expect, it, vi } from 'vitest'
import { blockText, parseDocument, parseInline, searchTopics } from '../src/help/parse.js'
import { allDocuments, allTopics, findTopic } from '../src/help/index.js'

const documents = allDocuments()
const topics = allTopics()

// The topic table, written from the product's list of topics.
const TABLE = `
The Library|getting-started|Getting started|
The Library|profiles|Profiles|
The Library|projects|Projects|
The Library|add-repository|Adding a repository|
The Library|library-status|Repository status in the Library|
The Library|quick-switcher|The quick switcher|
The Library|fetch-all|Fetch all|git
The Library|pull-all|Pull all|git
The repository view|graph|The graph|
The repository view|branch-list|The branch list|
The repository view|check-remotes|Check remotes|git
The repository view|worktrees|Worktrees|git
The repository view|status-log|The status log|
The repository view|context-menus|Right-click menus|
Changes and commits|working-changes|Working changes|git
Changes and commits|commit|Committing|git
Changes and commits|discard|Discarding changes|git; risky
Changes and commits|stashes|Stashes|git; risky
Changes and commits|kept|Kept by Tavrin|git; risky
Changes and commits|cancel-commit|Cancel this commit|git; risky
Branches, tags and checkout|checkout|Checkout|git
Branches, tags and checkout|detached-head|Detached HEAD|git
Branches, tags and checkout|create-branch|Creating a branch|git
Branches, tags and checkout|create-tag|Creating a tag|git
Branches, tags and checkout|rename-branch|Renaming a branch|git
Branches, tags and checkout|tracking|Tracking|git
Branches, tags and checkout|delete-branch|Deleting a branch|git; risky
Branches, tags and checkout|clean-up-branches|Cleaning up branches|git; risky
Branches, tags and checkout|delete-tag|Deleting a tag|git; risky
Branches, tags and checkout|delete-on-server|Delete on the server|git; risky
Branches, tags and checkout|submodules|Submodules|git
Branches, tags and checkout|align-submodules|Align submodules|git; risky
Push, pull and fetch|fetch|Fetch|git
Push, pull and fetch|pull|Pull|git
Push, pull and fetch|git-lfs|Git LFS files|git
Push, pull and fetch|push|Push|git
Push, pull and fetch|publish|Publish|git
Push, pull and fetch|ssh|SSH keys and servers|
Changing history|cherry-pick|Cherry-pick|git
Changing history|revert|Revert|git
Changing history|reset|Reset|git; risky
Changing history|merge|Merge|git
Changing history|resolve-conflicts|Resolving conflicts|git; risky
Changing history|backups|Backups|
Settings|appearance|Appearance|
Settings|host-keys|Known hosts|
Settings|git-settings|Git settings|
Settings|agent-access|Agent access|risky
Settings|agent-levels|Agent levels|
Settings|mcp-setup|Connecting an agent|
Tour|tour|The practice repository|
Tour|tour-library|1. The Library and profiles|
Tour|tour-graph|2. Reading the graph|
Tour|tour-changes|3. Changes and commits|
Tour|tour-branches|4. Branches and checkout|
Tour|tour-sync|5. Fetch, pull and push|
Tour|tour-merge|6. Merging|
Tour|tour-undo|7. Undoing things|
Tour|tour-worktrees|8. Worktrees|`
  .trim()
  .split('\n')
  .map((line) => {
    const [category, id, title, flags] = line.split('|')
    return { category, id, title, git: flags.includes('git'), risky: flags.includes('risky') }
  })

const LINKED_FROM_SCREENS =
  'add-repository agent-access align-submodules appearance branch-list clean-up-branches delete-branch delete-on-server delete-tag discard getting-started git-lfs git-settings host-keys kept merge profiles projects publish pull-all rename-branch reset resolve-conflicts ssh stashes status-log submodules tracking worktrees'.split(
    ' ',
  )

const links = (nodes) =>
  nodes.flatMap((n) => (n.kind === 'link' ? [n.id, ...links(n.children)] : n.children ? links(n.children) : []))
const blockInline = (b) => (b.kind === 'paragraph' ? [b.inline] : b.kind === 'code' ? [] : b.items.map((i) => i.inline))
const tasksOf = (t) => t.sections.flatMap((s) => s.blocks.filter((b) => b.kind === 'tasks').flatMap((b) => b.items))

describe('the shipped documents', () => {
  it('stand in their order and hold the table of topics, ids, titles, categories and flags', () => {
    expect(documents.map((d) => d.title)).toEqual([
      'The Library',
      'The repository view',
      'Changes and commits',
      'Branches, tags and checkout',
      'Push, pull and fetch',
      'Changing history',
      'Settings',
      'Tour',
    ])
    expect(topics.map(({ category, id, title, git, risky }) => ({ category, id, title, git, risky }))).toEqual(TABLE)
  })

  it('give every topic the sections its kind needs, ending with a summary', () => {
    const faults = []
    for (const t of topics) {
      const headings = t.sections.map((s) => s.heading)
      const need = ['What it is', t.git && 'In git', t.risky && 'Safety', t.id.startsWith('tour-') && 'Try it'].filter(
        Boolean,
      )
      for (const h of need) if (!headings.includes(h)) faults.push(`${t.id} lacks ${h}`)
      if (headings.includes('In git') && !t.git) faults.push(`${t.id} has In git without the flag`)
      if (headings.at(-1) !== 'In short' || !t.summary) faults.push(`${t.id} does not end with In short`)
      if (t.sections.some((s) => s.blocks.length === 0)) faults.push(`${t.id} has an empty section`)
    }
    expect(faults).toEqual([])
  })

  it('hold the 29 tasks in the lessons only, with ids by topic, section, block and item', () => {
    const tasks = topics.flatMap((t) => tasksOf(t).map((item) => ({ topic: t.id, id: item.id })))
    expect(tasks).toHaveLength(29)
    expect(new Set(tasks.map((t) => t.topic))).toEqual(
      new Set([
        'tour-library',
        'tour-graph',
        'tour-changes',
        'tour-branches',
        'tour-sync',
        'tour-merge',
        'tour-undo',
        'tour-worktrees',
      ]),
    )
    expect(new Set(tasks.map((t) => t.id)).size).toBe(29)
    expect(tasks[0].id).toBe('tour-library/Try it#0.0')
    expect(tasks[2].id).toBe('tour-library/Try it#0.2')
  })

  it('link only to topics that exist, and have every topic the screens link to', () => {
    const broken = topics.flatMap((t) =>
      t.sections
        .flatMap((s) => s.blocks.flatMap(blockInline).flatMap(links))
        .filter((id) => !findTopic(id))
        .map((id) => `${t.id} → ${id}`),
    )
    expect(broken).toEqual([])
    expect(LINKED_FROM_SCREENS.filter((id) => !findTopic(id))).toEqual([])
    // Related topics are linked: every topic but the entry points links somewhere.
    const unlinked = topics.filter((t) => !t.sections.some((s) => s.blocks.flatMap(blockInline).flatMap(links).length))
    expect(unlinked.map((t) => t.id)).toEqual(['appearance'])
  })

  it('state the facts the product keeps', () => {
    const has = (id, ...words) => words.filter((w) => !findTopic(id).text.includes(w.toLowerCase()))
    expect([
      ...has('discard', '30 days'),
      ...has('kept', '30 days'),
      ...has('clean-up-branches', '30 days'),
      ...has('backups', '30 days'),
      ...has('agent-access', 'four agents', 'off at every start'),
      ...has('status-log', 'a week by default'),
      ...has('push', 'never forces'),
      ...has('pull', 'never merges or rebases'),
      ...has('ssh', 'never stored'),
    ]).toEqual([])
  })
})

describe('the parser', () => {
  const doc = (body) => parseDocument(`# Cat\n\n## Topic\n${body}`).topics[0]

  it.each([
    ['a marker with both flags', '<!-- id: discard; git; risky -->', { id: 'discard', git: true, risky: true }],
    ['blanks around the parts', '  <!--id:x-y ;git-->  ', { id: 'x-y', git: true, risky: false }],
    ['no marker', 'Just text', { id: '', git: false, risky: false }],
    ['an id with capitals is no marker', '<!-- id: Discard -->', { id: '', git: false, risky: false }],
  ])('%s', (_, marker, expected) => {
    const t = doc(`${marker}\n### What it is\nBody.\n`)
    expect({ id: t.id, git: t.git, risky: t.risky }).toEqual(expected)
  })

  it('keeps the line after a heading as content when it is no marker', () => {
    const t = doc('### What it is\nFirst line.\n### In short\nDone.')
    expect(t.id).toBe('')
    expect(t.sections.map((s) => [s.heading, s.blocks.map(blockText)])).toEqual([
      ['What it is', ['First line.']],
      ['In short', ['Done.']],
    ])
    expect(t.summary).toBe('Done.')
  })

  it('drops carriage returns and ignores lines before the first section', () => {
    const t = parseDocument('# Cat\r\n## T\r\n<!-- id: t -->\r\nstray\r\n### In short\r\nOne\r\ntwo\r\n').topics[0]
    expect(t.sections).toHaveLength(1)
    expect(t.summary).toBe('One two')
  })

  it.each([
    [
      'an indented line after an item continues it',
      '- one\n  more\n- two',
      [{ kind: 'list', items: ['one more', 'two'] }],
    ],
    ['the same line after a paragraph joins it', 'Text\n  more', [{ kind: 'paragraph', text: 'Text more' }]],
    [
      'an unindented line after a list starts a paragraph',
      '- one\nafter',
      [
        { kind: 'list', items: ['one'] },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'a new item ends a paragraph',
      'Intro\n* a',
      [
        { kind: 'paragraph', text: 'Intro' },
        { kind: 'list', items: ['a'] },
      ],
    ],
    [
      'an item of the other kind ends the list',
      '- a\n1. b\n2. c',
      [
        { kind: 'list', items: ['a'] },
        { kind: 'numbered', items: ['b', 'c'] },
      ],
    ],
    [
      'a blank line ends a list',
      '1. a\n\n1. b',
      [
        { kind: 'numbered', items: ['a'] },
        { kind: 'numbered', items: ['b'] },
      ],
    ],
    [
      'a fence keeps its lines as they are',
      'Run:\n```\ngit  fetch\n  - not a list\n```\nthen',
      [
        { kind: 'paragraph', text: 'Run:' },
        { kind: 'code', text: 'git  fetch\n  - not a list' },
        { kind: 'paragraph', text: 'then' },
      ],
    ],
    ['a list of "[ ] " items is a task list', '- [ ] one\n- [ ] two', [{ kind: 'tasks', items: ['one', 'two'] }]],
    ['one plain item makes it a list', '- [ ] one\n- two', [{ kind: 'list', items: ['[ ] one', 'two'] }]],
  ])('%s', (_, body, expected) => {
    const blocks = doc(`<!-- id: t -->\n### S\n${body}`).sections[0].blocks
    const shape = blocks.map((b) =>
      b.kind === 'code' || b.kind === 'paragraph'
        ? { kind: b.kind, text: blockText(b) }
        : {
            kind: b.kind === 'list' && b.ordered ? 'numbered' : b.kind,
            items: b.items.map((i) => blockText({ kind: 'paragraph', inline: i.inline })),
          },
    )
    expect(shape).toEqual(expected)
  })

  it('numbers task ids by block and item within their section', () => {
    const t = doc('<!-- id: lesson -->\n### Try it\nIntro\n\n- [ ] a\n- [ ] b\n\n- [ ] c')
    expect(t.sections[0].blocks.filter((b) => b.kind === 'tasks').flatMap((b) => b.items.map((i) => i.id))).toEqual([
      'lesson/Try it#1.0',
      'lesson/Try it#1.1',
      'lesson/Try it#2.0',
    ])
  })

  it.each([
    [
      'code is literal',
      'a `**x**` b',
      [
        { kind: 'text', text: 'a ' },
        { kind: 'code', text: '**x**' },
        { kind: 'text', text: ' b' },
      ],
    ],
    [
      'strong holds emphasis',
      '**a *b***',
      [
        {
          kind: 'strong',
          children: [
            { kind: 'text', text: 'a ' },
            { kind: 'em', children: [{ kind: 'text', text: 'b' }] },
          ],
        },
      ],
    ],
    [
      'a star before a blank is text',
      '2 * 3 *x*',
      [
        { kind: 'text', text: '2 * 3 ' },
        { kind: 'em', children: [{ kind: 'text', text: 'x' }] },
      ],
    ],
    [
      'a link holds markup',
      'see [the *graph*](#graph).',
      [
        { kind: 'text', text: 'see ' },
        {
          kind: 'link',
          id: 'graph',
          children: [
            { kind: 'text', text: 'the ' },
            { kind: 'em', children: [{ kind: 'text', text: 'graph' }] },
          ],
        },
        { kind: 'text', text: '.' },
      ],
    ],
    ['a link to an address is text', '[x](https://a.b)', [{ kind: 'text', text: '[x](https://a.b)' }]],
    [
      'markup stays text',
      '<b>x</b> `<i>`',
      [
        { kind: 'text', text: '<b>x</b> ' },
        { kind: 'code', text: '<i>' },
      ],
    ],
    ['an unclosed backtick is text', 'a ` b', [{ kind: 'text', text: 'a ` b' }]],
  ])('inline: %s', (_, text, expected) => {
    expect(parseInline(text)).toEqual(expected)
  })
})

describe('search', () => {
  const made = parseDocument(
    [
      '# D',
      '## Stash list',
      '<!-- id: a -->',
      '### In short',
      'Nothing about popping.',
      '## Popping',
      '<!-- id: b -->',
      '### In short',
      'A stash can be popped.',
      '## Pop a stash',
      '<!-- id: c -->',
      '### In short',
      'Yes.',
      '## Other',
      '<!-- id: d -->',
      '### In short',
      'No.',
    ].join('\n'),
  ).topics

  it.each([
    ['two words, titles first', 'POP  stash', ['c', 'a', 'b']],
    ['every word must match', 'stash nowhere', []],
    ['blanks only find nothing', '   ', []],
  ])('%s', (_, query, ids) => {
    expect(searchTopics(made, query).map((t) => t.id)).toEqual(ids)
  })

  it('finds shipped topics by words of their text and titles first', () => {
    const ids = searchTopics(topics, 'all pull').map((t) => t.id)
    expect(ids[0]).toBe('pull-all')
    expect(ids).toContain('pull')
  })
})

describe('finding a topic before the documents are read', () => {
  it('answers what the table of every document answers, and null for an unknown id', async () => {
    vi.resetModules()
    const fresh = await import('../src/help/index.js')
    for (const t of topics) expect(fresh.findTopic(t.id), t.id).toEqual(t)
    expect(fresh.findTopic('no-such-topic')).toBeNull()
    expect(fresh.topicTitle('no-such-topic')).toBe('no-such-topic')
  })

  it('reads only the document that holds the topic', async () => {
    vi.resetModules()
    const read = []
    vi.doMock('../src/help/parse.js', async (original) => {
      const real = await original()
      return {
        ...real,
        parseDocument: (source) => {
          const doc = real.parseDocument(source)
          read.push(doc.title)
          return doc
        },
      }
    })
    try {
      const fresh = await import('../src/help/index.js')
      expect(fresh.topicSummary('fetch-all')).not.toBe('')
      expect(fresh.topicTitle('getting-started')).toBe('Getting started')
      expect(read).toEqual([documents[0].title])
      expect(fresh.topicTitle('ssh')).toBe(topics.find((t) => t.id === 'ssh').title)
      expect(read).toHaveLength(2)
      expect(fresh.allDocuments().map((d) => d.title)).toEqual(documents.map((d) => d.title))
      expect(read).toHaveLength(documents.length)
    } finally {
      vi.doUnmock('../src/help/parse.js')
    }
  })
})
