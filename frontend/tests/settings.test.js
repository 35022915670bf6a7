import { describe, expect, it } from 'vitest'
import {
  activeIndex,
  applyImport,
  checkResultText,
  daysToSend,
  fleetStateText,
  importItems,
  stepDays,
} from '../src/settings/settings.js'
import { settingsChanged } from '../src/forms/gitSettings.js'

describe('the navigation marks the section being read', () => {
  // Seven sections 300 px apart, in a body 600 px high holding 2000 px: the
  // last two never reach the top.
  const tops = (scroll) => [0, 300, 600, 900, 1200, 1500, 1800].map((t) => t - scroll)
  const body = (scroll) => ({ scrollTop: scroll, clientHeight: 600, scrollHeight: 2000 })
  it.each([
    ['at the top', 0, 0],
    ['a section 49 px below the top is not reached yet', 251, 0],
    ['one 48 px below the top is', 252, 1],
    ['the section whose top passed the body top', 700, 2],
    ['past the middle of the fourth', 1000, 3],
    ['2 px short of the end counts as the end', 1398, 6],
    ['3 px short of it does not', 1397, 4],
  ])('%s', (_, scroll, want) => expect(activeIndex(tops(scroll), body(scroll))).toBe(want))
  it('a short last section is marked once the body is at its end', () => {
    expect(activeIndex([-900, -500, 200], { scrollTop: 1000, clientHeight: 500, scrollHeight: 1500 })).toBe(2)
  })
})

describe('the days stepper', () => {
  it.each([
    ['30', 30],
    ['0', 0],
    ['-4', 0],
    ['2.9', 2],
    ['0.5', 0],
    ['', 0],
    ['abc', 0],
    ['400', 400],
  ])('the field %j sends %i', (text, want) => expect(daysToSend(text)).toBe(want))
  it.each([
    ['30', 1, 31],
    ['30', -1, 29],
    ['1', -1, 1],
    ['365', 1, 365],
    ['900', 1, 365],
    ['0', -1, 1],
    ['7.8', 1, 8],
    ['abc', 1, 2],
    ['', -1, 1],
  ])('%j stepped by %i gives %i', (text, delta, want) => expect(stepDays(text, delta)).toBe(want))
})

describe('a published-key check reads', () => {
  const key = (kind, fingerprint, trusted) => ({ kind, fingerprint, trusted })
  it.each([
    [{ error: 'could not connect to server' }, { error: 'could not connect to server' }],
    [{ source: null, listed: [] }, { lines: ['No published list for git.example.org: give it an address above.'] }],
    [
      { source: 'https://keys.example.org/ssh', listed: [key('ssh-ed25519', 'SHA256:aaa', true)] },
      { lines: ['https://keys.example.org/ssh lists 1 key:', 'Ed25519 SHA256:aaa trusted'] },
    ],
    [
      {
        source: 'https://keys.example.org/ssh',
        listed: [key('ssh-rsa', 'SHA256:bbb', false), key('ecdsa-sha2-nistp256', 'SHA256:ccc', true)],
      },
      {
        lines: [
          'https://keys.example.org/ssh lists 2 keys:',
          'RSA SHA256:bbb not trusted here',
          'ECDSA 256 SHA256:ccc trusted',
        ],
      },
    ],
    [{ source: 'https://keys.example.org/ssh', listed: [] }, { lines: ['https://keys.example.org/ssh lists 0 keys:'] }],
  ])('%j', (result, want) => expect(checkResultText('git.example.org', result)).toEqual(want))
})

describe('the fleet state', () => {
  it.each([
    [{ state: 'online', note: null, retryIn: null }, 'Online'],
    [{ state: 'refused', note: 'wrong password', retryIn: null }, 'Not admitted — wrong password'],
    [{ state: 'connecting', note: 'connection refused', retryIn: 8 }, 'Connecting — next try in 8 s'],
    [{ state: 'connecting', note: null, retryIn: 0 }, 'Connecting — next try in 0 s'],
    [{ state: 'connecting', note: null, retryIn: null }, 'Connecting…'],
  ])('%j reads %j', (status, want) => expect(fleetStateText(status)).toBe(want))
})

describe('an import from the Git configuration', () => {
  const preview = {
    read: ['/home/a/.gitconfig'],
    values: [
      ['autocrlf', 'input'],
      ['fetch_prune', 'true'],
    ],
    lists: [['ignore', ['*.log', 'build/']]],
    raw: [['merge.conflictStyle', 'zdiff3']],
    refused: [['credential.helper', 'Tavrin keeps no passwords']],
  }
  const items = importItems(preview)
  it('offers each value, list and raw key under its own box, labelled from the catalogue', () => {
    expect(items.map((i) => [i.id, i.label, i.detail])).toEqual([
      ['value:autocrlf', 'Line endings', 'input'],
      ['value:fetch_prune', 'Prune deleted branches', 'true'],
      ['list:ignore', 'Ignore patterns', '*.log, build/'],
      ['raw:merge.conflictStyle', 'merge.conflictStyle', 'zdiff3'],
    ])
  })
  it('labels a setting the catalogue does not know by its id', () => {
    expect(importItems({ values: [['mystery', '1']] })[0].label).toBe('mystery')
  })
  const WORK = {
    values: { autocrlf: 'true', safecrlf: 'warn' },
    lists: { ignore: { mode: 'replace', entries: ['*.tmp'] } },
    raw: {},
  }
  it.each([
    [
      'nothing ticked leaves the copy as it was, compacted',
      [],
      { values: { autocrlf: 'true', safecrlf: 'warn' }, lists: { ignore: { mode: 'replace', entries: ['*.tmp'] } } },
    ],
    [
      'a value replaces the one there',
      ['value:autocrlf'],
      { values: { autocrlf: 'input', safecrlf: 'warn' }, lists: { ignore: { mode: 'replace', entries: ['*.tmp'] } } },
    ],
    [
      'a list is set whole, in mode "add"',
      ['list:ignore'],
      {
        values: { autocrlf: 'true', safecrlf: 'warn' },
        lists: { ignore: { mode: 'add', entries: ['*.log', 'build/'] } },
      },
    ],
    [
      'a raw key comes in beside the others',
      ['raw:merge.conflictStyle', 'value:fetch_prune'],
      {
        values: { autocrlf: 'true', safecrlf: 'warn', fetch_prune: 'true' },
        lists: { ignore: { mode: 'replace', entries: ['*.tmp'] } },
        raw: { 'merge.conflictStyle': 'zdiff3' },
      },
    ],
  ])('%s', (_, ids, want) => {
    const before = JSON.stringify(WORK)
    expect(applyImport(WORK, items, new Set(ids))).toEqual(want)
    expect(JSON.stringify(WORK)).toBe(before)
  })
  it('fills an empty record', () => {
    expect(applyImport({}, items, new Set(items.map((i) => i.id)))).toEqual({
      values: { autocrlf: 'input', fetch_prune: 'true' },
      lists: { ignore: { mode: 'add', entries: ['*.log', 'build/'] } },
      raw: { 'merge.conflictStyle': 'zdiff3' },
    })
  })
})

describe('the Git settings are dirty when their compact forms differ', () => {
  it.each([
    [{}, {}, false],
    [{ values: {}, lists: {}, raw: {} }, {}, false],
    [{ values: { autocrlf: 'input' } }, { values: { autocrlf: 'input' }, raw: {} }, false],
    [{ values: { autocrlf: 'input' } }, {}, true],
    [{ lists: { ignore: { mode: 'add', entries: [] } } }, {}, true],
    [
      { lists: { ignore: { mode: 'add', entries: ['a'] } } },
      { lists: { ignore: { mode: 'replace', entries: ['a'] } } },
      true,
    ],
    [{ raw: { 'a.b': '1' } }, { raw: { 'a.b': '2' } }, true],
  ])('%j against %j: %s', (work, stored, want) => expect(settingsChanged(work, stored)).toBe(want))
})
