import { describe, expect, it } from 'vitest'
import { filterRows, switcherRows } from '../src/frame/switcher.js'

const library = {
  profiles: [
    { id: 'w', name: 'Work', color: '#f38ba8' },
    { id: 'h', name: 'Home', color: '' },
  ],
  projects: [{ id: 'pa', profileId: 'w', name: 'Payments' }],
  repos: [
    { id: 'r1', profileId: 'w', projectId: 'pa', name: 'ledger', path: '/src/Billing/ledger' },
    { id: 'r2', profileId: 'w', projectId: null, name: 'tools', path: '/src/tools' },
    { id: 'r3', profileId: 'h', projectId: null, name: 'dotfiles', path: '/home/me/dotfiles' },
  ],
}

it('lists every repository in library order with its trail, path and colour', () => {
  expect(switcherRows(library)).toEqual([
    { id: 'r1', trail: 'Work › Payments › ledger', path: '/src/Billing/ledger', color: '#f38ba8' },
    { id: 'r2', trail: 'Work › tools', path: '/src/tools', color: '#f38ba8' },
    { id: 'r3', trail: 'Home › dotfiles', path: '/home/me/dotfiles', color: null },
  ])
})

describe('filtering rows', () => {
  const rows = switcherRows(library)
  it.each([
    ['one word from the trail and one from the path, in any case', 'PAYments billing', ['r1']],
    ['words in any order', 'billing payments', ['r1']],
    ['a word found nowhere', 'payments tools', []],
    ['blanks only', '   ', ['r1', 'r2', 'r3']],
    ['a word across trail and path is not found', 'ledger/src', []],
    ['the separator between profile and name', 'work › tools', ['r2']],
  ])('%s', (_, query, ids) => {
    expect(filterRows(rows, query).map((r) => r.id)).toEqual(ids)
  })
})
