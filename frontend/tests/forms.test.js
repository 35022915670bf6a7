import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { h } from 'vue'
import AuthFields from '../src/components/AuthFields.vue'
import MergeFields from '../src/components/MergeFields.vue'
import GitSettingsFields from '../src/components/GitSettingsFields.vue'
import JobPrompt from '../src/components/JobPrompt.vue'
import ModalDialog from '../src/components/ModalDialog.vue'
import RowMenu from '../src/components/RowMenu.vue'
import { fakeNative } from './support/fakeNative.js'
import {
  age,
  confirmationText,
  dateTime,
  heat,
  howText,
  keyTypeLabel,
  keyTypesText,
  sourceName,
} from '../src/forms/format.js'
import {
  CATALOGUE,
  analyzeOwnConfig,
  compact,
  inheritedText,
  ownConfigWarning,
  parseRaw,
  resolveList,
  resolveRaw,
  resolveValue,
  sameRawKey,
  settingDef,
  settingsChanged,
  summaryLine,
} from '../src/forms/gitSettings.js'
import { canReplaceKey, questionLine } from '../src/forms/prompt.js'
import { rowMenuPlace } from '../src/forms/rowMenu.js'
import { levelChainIn } from '../src/stores/library.js'

afterEach(() => {
  delete window.webkit
  document.body.innerHTML = ''
})

const level = (label, settings) => ({ label, settings })
const $ = (sel) => document.querySelector(sel)

describe('formatting', () => {
  const NOW = 1_800_000_000
  it.each([
    [0, 'just now'],
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [86400 * 6, '6d ago'],
    [604800 * 4, '4w ago'],
    [2592000 * 11, '11mo ago'],
    [31536000, '1y ago'],
    [-30, 'just now'],
  ])('an age of %i s reads %s', (ago, text) => {
    expect(age(NOW - ago, NOW)).toBe(text)
  })

  it.each([
    [3600, 'hot'],
    [86400, 'warm'],
    [86400 * 7, 'cool'],
    [86400 * 30, 'cold'],
  ])('a time %i s ago is %s', (ago, tone) => {
    expect(heat(NOW - ago, NOW)).toBe(tone)
  })

  it.each([
    ['ssh-ed25519', 'Ed25519'],
    ['ecdsa-sha2-nistp384', 'ECDSA 384'],
    ['ssh-rsa', 'RSA'],
    ['sk-ssh-ed25519@openssh.com', 'sk-ssh-ed25519@openssh.com'],
    ['constructor', 'constructor'],
    [null, 'type not known yet'],
  ])('the key type %s reads %s', (type, label) => {
    expect(keyTypeLabel(type)).toBe(label)
  })

  it('joins key labels, names sources and says how a key came to be trusted', () => {
    expect(keyTypesText(['ssh-rsa', 'ssh-dss', null])).toBe('RSA, DSA, type not known yet')
    expect(sourceName('https://api.github.com/meta')).toBe('GitHub')
    expect(sourceName('https://GitHub.com/keys')).toBe('GitHub')
    expect(sourceName('https://git.example.org:8443/keys.txt')).toBe('git.example.org')
    expect(sourceName('not an address')).toBe('not an address')
    expect(howText({ by: 'you' })).toBe('trusted by you')
    expect(howText({ by: 'https', source: 'https://api.github.com/meta' })).toBe('confirmed by GitHub')
    expect(howText(null)).toBe('trusted before Tavrin kept key types')
  })

  it.each([
    ['confirmed', 'GitHub confirms this key.', 'good'],
    ['not_listed', "GitHub's published list does not have this key.", 'bad'],
    ['unavailable', "GitHub's list could not be read (timed out). Not confirmed.", 'plain'],
    ['no_list', 'Not confirmed: Tavrin knows no published list for this host.', 'plain'],
    ['off', 'Not confirmed: checking over HTTPS is off in Settings.', 'plain'],
  ])('a confirmation %s', (state, text, tone) => {
    expect(confirmationText({ state, source: 'https://api.github.com/meta', why: 'timed out' })).toEqual({ text, tone })
  })

  it('writes local dates with two-digit fields', () => {
    const t = new Date(2026, 0, 5, 7, 3).getTime() / 1000
    expect(dateTime(t)).toBe('2026-01-05 07:03')
  })
})

describe('Git settings resolution', () => {
  const TAVRIN = level('Tavrin', {
    lists: { ignore: { mode: 'add', entries: ['*.log', 'tmp/'] } },
    values: { filemode: 'true' },
  })

  it('starts the chain at Tavrin’s default, which converts line endings on Windows only', () => {
    const lib = { profiles: [], projects: [], repos: [], git: {} }
    const d = settingDef('autocrlf')
    expect(inheritedText(d, levelChainIn(lib, 'tavrin', null))).toBe('not set (never convert)')
    const ua = vi
      .spyOn(navigator, 'userAgent', 'get')
      .mockReturnValue('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15')
    try {
      expect(inheritedText(d, levelChainIn(lib, 'profile', 'p'))).toBe(
        'CRLF in files, LF in commits (true), from Tavrin’s default',
      )
    } finally {
      ua.mockRestore()
    }
  })

  it('lets the last level win a value, and names it', () => {
    const chain = [
      level('Tavrin’s default', {}),
      TAVRIN,
      level('the profile Work', { values: { filemode: 'false', lfs_storage: '' } }),
    ]
    expect(resolveValue(chain, 'filemode')).toEqual({ value: 'false', from: 'the profile Work' })
    expect(resolveValue(chain, 'autocrlf')).toEqual({ value: null, from: null })
    expect(inheritedText(settingDef('filemode'), chain)).toBe('Ignore (false), from the profile Work')
    expect(inheritedText(settingDef('lfs_storage'), chain)).toBe(', from the profile Work')
    expect(inheritedText(settingDef('autocrlf'), chain)).toBe('not set (never convert)')
  })

  it.each([
    [
      'a profile "replace" with no entries clears what came before',
      [TAVRIN, level('the profile Work', { lists: { ignore: { mode: 'replace', entries: [] } } })],
      [],
      'none inherited',
    ],
    [
      '"add" keeps it and adds',
      [TAVRIN, level('the profile Work', { lists: { ignore: { mode: 'add', entries: ['*.bak'] } } })],
      [
        ['*.log', 'Tavrin'],
        ['tmp/', 'Tavrin'],
        ['*.bak', 'the profile Work'],
      ],
      '3 inherited (Tavrin, the profile Work)',
    ],
    [
      'a replace further down starts again',
      [
        TAVRIN,
        level('a', { lists: { ignore: { mode: 'replace', entries: [] } } }),
        level('b', { lists: { ignore: { mode: 'add', entries: ['x'] } } }),
      ],
      [['x', 'b']],
      '1 inherited (b)',
    ],
  ])('%s', (_, chain, lines, text) => {
    expect(resolveList(chain, 'ignore').map((l) => [l.line, l.from])).toEqual(lines)
    expect(inheritedText(settingDef('ignore'), chain)).toBe(text)
  })

  it.each([
    ['Core.FileMode', 'core.filemode', true],
    ['url.HTTPS://X/.insteadOf', 'URL.HTTPS://X/.INSTEADOF', true],
    ['url.https://x/.insteadOf', 'url.HTTPS://X/.insteadOf', false],
    ['branch.Main.merge', 'branch.main.merge', false],
    ['pull.rebase', 'pull.rebases', false],
  ])('raw keys %s and %s are the same: %s', (a, b, same) => {
    expect(sameRawKey(a, b)).toBe(same)
  })

  it('resolves raw keys by that sameness, the lower level winning in its place', () => {
    const chain = [
      level('Tavrin', { raw: { 'Pull.Rebase': 'true', 'url.A.insteadOf': 'x' } }),
      level('the profile Work', { raw: { 'pull.REBASE': 'false', 'url.a.insteadOf': 'y' } }),
    ]
    expect(resolveRaw(chain)).toEqual([
      { key: 'url.A.insteadOf', value: 'x', from: 'Tavrin' },
      { key: 'pull.REBASE', value: 'false', from: 'the profile Work' },
      { key: 'url.a.insteadOf', value: 'y', from: 'the profile Work' },
    ])
  })

  it.each([
    ['pull.rebase = true', { 'pull.rebase': 'true' }, null],
    ['  # a comment\n\n  core.pager=less -R  ', { 'core.pager': 'less -R' }, null],
    ['a.b = x = y', { 'a.b': 'x = y' }, null],
    ['nonsense', { nonsense: '' }, 'Line 1: write it as key = value'],
    ['# c\na.b = 1\n= x\nalso bad', { '= x': '', 'also bad': '', 'a.b': '1' }, 'Line 3: write it as key = value'],
  ])('the raw text %j', (text, raw, error) => {
    expect(parseRaw(text)).toEqual({ raw, error })
  })

  it('compacts and compares records as their compact JSON', () => {
    expect(compact({ values: {}, lists: {}, raw: {} })).toEqual({})
    expect(compact({ values: { a: '' }, lists: {}, raw: { k: 'v' } })).toEqual({ values: { a: '' }, raw: { k: 'v' } })
    expect(settingsChanged({ values: {}, lists: {} }, {})).toBe(false)
    expect(settingsChanged({ values: { a: 'x' } }, { values: { a: 'y' } })).toBe(true)
  })

  it.each([
    ['tavrin', {}, 'nothing set: git’s own behaviour'],
    ['profile', {}, 'all inherited'],
    ['repo', { values: { a: '' } }, '1 setting set here'],
    [
      'repo',
      { values: { a: '1' }, lists: { ignore: { mode: 'add', entries: [] } }, raw: { 'x.y': '1' } },
      '3 settings set here',
    ],
  ])('at the %s level %j reads %s', (kind, record, text) => {
    expect(summaryLine(kind, record)).toBe(text)
  })

  it('offers the thirteen settings in their order, trusted folders at the application level only', () => {
    expect(CATALOGUE.map((d) => [d.id, d.key, d.kind])).toEqual([
      ['ignore', 'core.excludesFile', 'list'],
      ['attributes', 'core.attributesFile', 'list'],
      ['autocrlf', 'core.autocrlf', 'choice'],
      ['safecrlf', 'core.safecrlf', 'choice'],
      ['filemode', 'core.filemode', 'choice'],
      ['ignorecase', 'core.ignorecase', 'choice'],
      ['symlinks', 'core.symlinks', 'choice'],
      ['longpaths', 'core.longpaths', 'choice'],
      ['url_rewrites', 'url.<to>.insteadOf', 'list'],
      ['push_url_rewrites', 'url.<to>.pushInsteadOf', 'list'],
      ['lfs_storage', 'lfs.storage', 'path'],
      ['fetch_prune', 'fetch.prune', 'choice'],
      ['trusted_folders', 'safe.directory', 'list'],
    ])
    expect(CATALOGUE.filter((d) => d.over).map((d) => d.id)).toEqual(['filemode', 'ignorecase', 'symlinks'])
    expect(CATALOGUE.filter((d) => d.rescans).map((d) => d.id)).toEqual([
      'attributes',
      'autocrlf',
      'filemode',
      'ignorecase',
      'symlinks',
    ])
    expect(CATALOGUE.filter((d) => d.tavrinOnly).map((d) => d.id)).toEqual(['trusted_folders'])
  })
})

describe("a repository's own .git/config", () => {
  const chain = [
    level('Tavrin’s default', {}),
    level('Tavrin', { values: { filemode: 'true', autocrlf: 'input', fetch_prune: 'true' } }),
  ]
  const entries = [
    { key: 'core.filemode', value: 'false', included: false },
    { key: 'core.autocrlf', value: 'INPUT', included: false },
    { key: 'fetch.prune', value: 'false', included: true },
    { key: 'core.excludesfile', value: '~/.gitignore', included: false },
    { key: 'includeIf.gitdir:~/w/.path', value: 'w.inc', included: false },
    { key: 'user.name', value: 'Ada', included: false },
  ]

  it('lists what reads other files and what differs from what Tavrin resolves', () => {
    const found = analyzeOwnConfig(entries, chain, {})
    expect(found.reads.map((r) => [r.key, r.text])).toEqual([
      ['core.excludesfile', 'ignore patterns read from this file instead of Tavrin’s Ignore patterns'],
      ['includeIf.gitdir:~/w/.path', 'also read when its condition holds: what it sets outranks Tavrin’s settings'],
    ])
    expect(found.outranks.map((o) => [o.key, o.included, o.wins, o.text])).toEqual([
      ['core.filemode', false, false, 'Tavrin’s file mode changes (true) goes over it'],
      ['fetch.prune', true, true, 'wins over Tavrin’s prune deleted branches (true)'],
    ])
    expect(ownConfigWarning(found)).toBe('Its own .git/config reads 2 other files and outranks 1 setting.')
  })

  it('takes the repository being edited as the last level', () => {
    const found = analyzeOwnConfig([{ key: 'fetch.prune', value: 'false' }], chain, {
      values: { fetch_prune: 'false' },
    })
    expect(found.outranks).toEqual([])
    expect(ownConfigWarning(found)).toBeNull()
  })
})

describe('GitSettingsFields', () => {
  const mountFields = (props, native = {}) => {
    fakeNative(native)
    return mount(GitSettingsFields, { props: { open: true, ...props }, attachTo: document.body })
  }
  const lastModel = (w) => w.emitted('update:modelValue')?.at(-1)?.[0]
  const setText = async (w, sel, text) => {
    const t = w.find(sel)
    t.element.value = text
    await t.trigger('input')
  }

  it('an emptied list goes at the application level and stays, empty, under its mode at a profile', async () => {
    const tavrin = mountFields({
      kind: 'tavrin',
      levels: [level('Tavrin’s default', {})],
      modelValue: { lists: { ignore: { mode: 'add', entries: ['*.log'] } } },
    })
    await setText(tavrin, '[data-setting=ignore] textarea', '  \n ')
    expect(lastModel(tavrin)).toEqual({})
    tavrin.unmount()

    const chain = [
      level('Tavrin’s default', {}),
      level('Tavrin', { lists: { ignore: { mode: 'add', entries: ['*.log'] } } }),
    ]
    const profile = mountFields({
      kind: 'profile',
      levels: chain,
      modelValue: { lists: { ignore: { mode: 'replace', entries: ['x'] } } },
    })
    // The inherited lines show struck through while the level replaces them.
    expect(profile.find('[data-setting=ignore] .inherited-lines').classes()).toContain('replaced')
    expect(profile.find('[data-setting=ignore] .inherited-lines').text()).toBe('*.log from Tavrin')
    await setText(profile, '[data-setting=ignore] textarea', '')
    expect(lastModel(profile)).toEqual({ lists: { ignore: { mode: 'replace', entries: [] } } })
  })

  it('shows the rows of its level, overrides one, reports a malformed raw line and warns of rescans', async () => {
    const chain = [level('Tavrin’s default', {}), level('Tavrin', { values: { autocrlf: 'input' } })]
    const w = mountFields({ kind: 'profile', levels: chain, modelValue: {} })
    expect(w.findAll('[data-setting]')).toHaveLength(0)
    expect(w.find('.intro').text()).toBe('Everything not set here comes from above.')
    const options = w.findAll('.override option').map((o) => o.text())
    expect(options[0]).toBe('Choose a setting…')
    expect(options).toContain('Line endings — now LF in commits, files as they are (input), from Tavrin')
    expect(options.some((o) => o.startsWith('Trusted folders'))).toBe(false)
    const select = w.find('.override select')
    select.element.value = 'autocrlf'
    await select.trigger('change')
    expect(lastModel(w)).toEqual({ values: { autocrlf: 'input' } })
    expect(select.element.value).toBe('')
    expect(w.find('[data-setting=autocrlf] .help').text()).toBe(
      'Converting line endings between the files you edit and what is committed. Inherited: LF in commits, files as they are (input), from Tavrin.',
    )
    const choice = w.find('[data-setting=autocrlf] select')
    choice.element.value = 'false'
    await choice.trigger('change')
    expect(w.find('.rescan').text()).toBe(
      'Changing line endings can make files show as modified; files already checked out aren’t rewritten.',
    )

    await setText(w, '.git-advanced textarea', '# note\npull.rebase = true\nbroken')
    expect(w.find('.git-advanced .error').text()).toBe('Line 3: write it as key = value')
    expect(lastModel(w)).toEqual({ values: { autocrlf: 'false' }, raw: { 'pull.rebase': 'true', broken: '' } })

    await w.find('[data-setting=autocrlf] .link').trigger('click')
    expect(lastModel(w)).toEqual({ raw: { 'pull.rebase': 'true', broken: '' } })
    await w.setProps({ open: false })
    expect(w.find('.summary').text()).toBe('2 settings set here')
  })

  it('reads the own config once and the generated file when opened', async () => {
    const w = mountFields(
      {
        kind: 'repo',
        levels: [level('Tavrin', { values: { filemode: 'true' } })],
        modelValue: {},
        repoPath: '/w/app',
        fileFor: 'r1',
      },
      {
        repository_own_config: () => [{ key: 'core.fileMode', value: 'false', included: false }],
        generated_git_config: () => '',
      },
    )
    await flushPromises()
    expect(w.find('.git-own p').text()).toBe(
      'This repository’s own .git/config outranks what is set here, as in git. Tavrin doesn’t change it.',
    )
    expect(w.findAll('.git-own li').map((l) => l.text())).toEqual([
      'core.fileMode = false Tavrin’s file mode changes (true) goes over it',
    ])
    const details = w.find('.git-file').element
    details.open = true
    details.dispatchEvent(new Event('toggle'))
    await flushPromises()
    expect(w.find('.git-file pre').text()).toBe('(empty)')
    await w.setProps({ open: false })
    expect(w.find('.warning').exists()).toBe(false)
  })

  it('says why the own config could not be read', async () => {
    const w = mountFields(
      { kind: 'repo', levels: [], modelValue: {}, repoPath: '/w/gone' },
      {
        repository_own_config: () => {
          throw new Error('could not find repository at /w/gone')
        },
      },
    )
    await flushPromises()
    expect(w.find('.error').text()).toBe('Could not read its .git/config: could not find repository at /w/gone')
    expect(w.find('.git-file').exists()).toBe(false)
  })
})

describe('AuthFields and MergeFields', () => {
  const auth = (modelValue) =>
    mount(AuthFields, {
      props: { inheritLabel: 'Same as the profile (SSH agent)', modelValue, 'onUpdate:modelValue': () => {} },
    })
  const states = (w) => w.findAll('input[type=radio]').map((r) => r.element.checked)

  it.each([
    ['a key path with useAgent null', { sshKeyPath: '~/.ssh/k', useAgent: null }, [false, true, false], '~/.ssh/k'],
    ['a blank own key', { sshKeyPath: null, useAgent: false }, [false, true, false], ''],
    ['the agent', { sshKeyPath: '~/.ssh/k', useAgent: true }, [false, false, true], null],
    ['inherit', { sshKeyPath: null, useAgent: null }, [true, false, false], null],
  ])('%s opens on its choice', (_, value, checked, key) => {
    const w = auth(value)
    expect(states(w)).toEqual(checked)
    const field = w.find('input[type=text]')
    expect(field.exists() ? field.element.value : null).toBe(key)
  })

  it('writes the value from the choice and the trimmed key text', async () => {
    const w = auth({ sshKeyPath: null, useAgent: null })
    const radios = w.findAll('input[type=radio]')
    await radios[1].setValue(true)
    expect(w.emitted('update:modelValue').at(-1)[0]).toEqual({ sshKeyPath: null, useAgent: false })
    await w.find('input[type=text]').setValue('  ~/.ssh/deploy  ')
    expect(w.emitted('update:modelValue').at(-1)[0]).toEqual({ sshKeyPath: '~/.ssh/deploy', useAgent: false })
    await radios[2].setValue(true)
    expect(w.emitted('update:modelValue').at(-1)[0]).toEqual({ sshKeyPath: null, useAgent: true })
    await radios[0].setValue(true)
    expect(w.emitted('update:modelValue').at(-1)[0]).toEqual({ sshKeyPath: null, useAgent: null })
    expect(w.find('legend').text()).toBe('SSH key')
  })

  it('shows a merge default and writes null, false or true', async () => {
    const w = mount(MergeFields, {
      props: { inheritLabel: 'Same as the profile (fast-forward when possible)', modelValue: true },
    })
    expect(w.findAll('input').map((r) => r.element.checked)).toEqual([false, false, true])
    const written = []
    for (const i of [1, 0, 2]) {
      await w.findAll('input')[i].setValue(true)
      written.push(w.emitted('update:modelValue').at(-1)[0])
    }
    expect(written).toEqual([false, null, true])
  })
})

describe('JobPrompt', () => {
  const CHANGED = {
    kind: 'trust_host',
    host: 'git.example.org',
    keyType: 'ssh-ed25519',
    fingerprint: 'SHA256:new',
    confirmation: { state: 'no_list', source: null, why: null },
    situation: 'changed',
    old: { kind: 'ssh-rsa', fingerprint: 'SHA256:old', trustedAt: null, how: { by: 'you' }, lastSeen: null },
    wasReplaced: true,
  }

  it.each([
    ['confirmed by its list', { state: 'confirmed' }, '', true],
    ['the host typed with blanks', { state: 'no_list' }, '  git.example.org \t', true],
    ['the host in another case', { state: 'no_list' }, 'Git.Example.org', false],
    ['nothing typed', { state: 'not_listed' }, '', false],
  ])('"Replace the key": %s', (_, confirmation, typed, enabled) => {
    expect(canReplaceKey({ ...CHANGED, confirmation }, typed)).toBe(enabled)
  })

  it('asks for a passphrase and empties the field after answering', async () => {
    const w = mount(JobPrompt, { props: { question: { kind: 'passphrase', keyPath: '/k/id' }, repoName: 'app' } })
    expect(w.find('.line').text()).toBe('app: passphrase for /k/id')
    await w.find('input').setValue('s3cret')
    await w.find('form').trigger('submit')
    expect(w.emitted('answer')).toEqual([[{ kind: 'passphrase', passphrase: 's3cret' }]])
    expect(w.find('input').element.value).toBe('')
  })

  it('words a new host and a new key type', () => {
    expect(questionLine({ kind: 'trust_host', situation: 'new_host', host: 'h' })).toBe('trust h?')
    expect(
      questionLine({
        kind: 'trust_host',
        situation: 'new_type',
        host: 'h',
        keyType: 'ssh-ed25519',
        trusted: [{ kind: 'ssh-rsa' }, { kind: 'ecdsa-sha2-nistp256' }],
      }),
    ).toBe('h shows a Ed25519 key; Tavrin trusts its RSA, ECDSA 256. Trust this one too?')
  })

  it('replaces a changed key only under the rule, and closing the dialog refuses', async () => {
    const w = mount(JobPrompt, { props: { question: CHANGED }, attachTo: document.body })
    await flushPromises()
    expect($('[role=dialog] h2').textContent).toBe("git.example.org's host key changed")
    expect($('[role=dialog] .help-link').title).toBe('Help: Known hosts')
    expect($('[role=dialog] .error').textContent).toBe('This is a key git.example.org had before and you replaced.')
    expect($('[role=dialog] dd .meta').textContent).toBe('RSA · trusted by you')
    const replace = () =>
      [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Replace the key')
    expect(replace().disabled).toBe(true)
    const field = $('[role=dialog] .type-host input')
    field.value = 'GIT.example.org'
    field.dispatchEvent(new Event('input'))
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(w.emitted('answer')).toBeUndefined()
    field.value = ' git.example.org '
    field.dispatchEvent(new Event('input'))
    await flushPromises()
    expect(replace().disabled).toBe(false)
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    expect(w.emitted('answer')).toEqual([[{ kind: 'trust_host', trust: true }]])
    expect(field.value).toBe('')

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(w.emitted('answer').at(-1)).toEqual([{ kind: 'trust_host', trust: false }])
    w.unmount()
  })
})

describe('ModalDialog and RowMenu', () => {
  it('is a modal dialog named by its title that Escape and a backdrop press close', async () => {
    const w = mount(ModalDialog, {
      props: { title: 'Are you sure?', help: 'kept', helpLabel: 'What happens?' },
      slots: { default: () => h('button', 'Inside') },
      attachTo: document.body,
    })
    await flushPromises()
    const box = $('[role=dialog]')
    expect(box.getAttribute('aria-modal')).toBe('true')
    expect(document.getElementById(box.getAttribute('aria-labelledby')).textContent).toBe('Are you sure?')
    expect($('.help-link').textContent.trim()).toBe('What happens?')
    box.querySelector('button:last-child').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(w.emitted('close')).toBeUndefined()
    $('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(w.emitted('close')).toHaveLength(2)
    w.unmount()
  })

  it.each([
    ['right', { left: 600, right: 630, bottom: 100 }, 1280, 1, { top: '104px', right: '650px' }],
    ['left', { left: 600, right: 630, bottom: 100 }, 1280, 1, { top: '104px', left: '600px' }],
    ['right at 125', { left: 600, right: 630, bottom: 100 }, 1280, 1.25, { top: '104px', right: '394px' }],
  ])('a row menu aligned %s', (align, box, width, zoom, place) => {
    expect(rowMenuPlace(box, width, zoom, align.split(' ')[0])).toEqual(place)
  })

  it('opens below its trigger without reaching the row, and closes on Escape, a pick or the row going', async () => {
    const rowClicks = []
    const w = mount(
      {
        components: { RowMenu },
        data: () => ({ shown: true }),
        template:
          '<div class="row" @click="$emit(\'row\')"><RowMenu v-if="shown" title="More for app"><button class="item">Remove</button></RowMenu></div>',
      },
      { attachTo: document.body, attrs: { onRow: () => rowClicks.push(1) } },
    )
    const trigger = w.find('button[title="More for app"]')
    await trigger.trigger('click')
    expect($('.row-menu')).not.toBeNull()
    expect(rowClicks).toEqual([])
    expect(document.activeElement.textContent).toBe('Remove')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect($('.row-menu')).toBeNull()
    await trigger.trigger('click')
    $('.row-menu .item').click()
    await flushPromises()
    expect($('.row-menu')).toBeNull()
    await trigger.trigger('click')
    w.vm.shown = false
    await flushPromises()
    expect($('.row-menu')).toBeNull()
    w.unmount()
  })
})
