// The font tokens the window hands the page: each of the page's two stacks
// without the families fontconfig has nothing for (fc-list is the oracle),
// the generic keyword last, and every text drawn exactly as the page's own
// stack draws it.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startApp, waitFor } from './harness.mjs'
import { addRepositories, reload } from './screens.mjs'
import { makeRepo } from './fixtures.mjs'

const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
const TOKENS = ['--font-ui', '--font-mono']
const GENERIC = ['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy']
const families = (stack) =>
  stack
    .split(',')
    .map((f) => f.trim().replace(/^(['"])(.*)\1$/, '$2'))
    .filter(Boolean)
const fold = (name) => name.toLowerCase().replace(/ /g, '')
// What fontconfig gives for a name (a name's '-' would start its size).
const fcMatch = (name) =>
  execFileSync('fc-match', ['-f', '%{family[0]}', name.replace(/-/g, '\\-')], { encoding: 'utf8' })

describe('the font tokens', () => {
  let app
  let installed

  before(async () => {
    installed = new Set(execFileSync('fc-list', [':', 'family'], { encoding: 'utf8' }).split(/[\n,]/).map(fold))
    app = await startApp()
    await app.mounted()
    const [id] = await addRepositories(app, [makeRepo(path.join(app.home, 'src', 'one'))])
    await reload(app, `#/repo/${id}`)
    await waitFor(() => js(app, "return !!document.querySelector('.graph-body .sha')"), 20000, 'the graph rows')
  })
  after(async () => {
    await app?.stop()
  })

  it('hands each stack with only the families this machine has, in their order', async () => {
    // The diff view is drawn again when its file's diff comes: read it once it stands.
    const seen = JSON.parse(
      await waitFor(
        () =>
          js(
            app,
            `const diff = document.querySelector('.diff')
            if (!diff) return null
            const own = {}
            for (const sheet of document.styleSheets)
              for (const rule of sheet.cssRules)
                if (rule.selectorText === ':root')
                  for (const t of arguments[0]) own[t] ??= rule.style.getPropertyValue(t).trim() || undefined
            const root = getComputedStyle(document.documentElement)
            return JSON.stringify({ own, handed: Object.fromEntries(arguments[0].map((t) => [t, root.getPropertyValue(t).trim()])),
              body: getComputedStyle(document.body).fontFamily, diff: getComputedStyle(diff).fontFamily })`,
            TOKENS,
          ),
        10000,
        'the diff view',
      ),
    )
    for (const token of TOKENS) {
      const own = families(seen.own[token])
      const handed = families(seen.handed[token])
      assert.ok(own.length > 0, `${token} is declared by the page`)
      assert.equal(handed.at(-1), own.at(-1), `${token} keeps its generic keyword last`)
      assert.ok(GENERIC.includes(handed.at(-1)))
      // Only missing families left out, none moved.
      assert.deepEqual(
        handed,
        own.filter((f) => handed.includes(f)),
        `${token}: ${seen.handed[token]}`,
      )
      for (const f of own) {
        if (GENERIC.includes(f)) continue
        if (handed.includes(f)) continue
        assert.ok(!installed.has(fold(f)), `${f} is installed but was left out of ${token}`)
      }
      for (const f of own)
        if (installed.has(fold(f))) assert.ok(handed.includes(f), `${f} is installed and stays in ${token}`)
      // What is left is installed, or a name fontconfig's configuration gives another family for.
      for (const f of handed)
        if (!GENERIC.includes(f) && !installed.has(fold(f)))
          assert.notEqual(fcMatch(f), fcMatch('tavrin-no-such-family'), `${f} is not installed but stays in ${token}`)
    }
    assert.deepEqual(families(seen.body), families(seen.handed['--font-ui']))
    assert.deepEqual(families(seen.diff), families(seen.handed['--font-mono']))
  })

  it('draws every size and weight of both stacks exactly as the page stack does', async () => {
    const widths = JSON.parse(
      await js(
        app,
        `const out = []
        const own = {}
        for (const sheet of document.styleSheets)
          for (const rule of sheet.cssRules)
            if (rule.selectorText === ':root')
              for (const t of arguments[0]) own[t] ??= rule.style.getPropertyValue(t).trim() || undefined
        const probe = (family, size, weight) => {
          const e = document.createElement('span')
          e.style.cssText = 'position:absolute;white-space:pre;font-size:' + size + 'px;font-weight:' + weight
          e.style.fontFamily = family
          e.textContent = 'Hamburgefonstiv WMil 0123 {}[] äøß — “x”'
          document.body.appendChild(e)
          const w = e.getBoundingClientRect().width
          e.remove()
          return w
        }
        for (const t of arguments[0])
          for (const size of [11, 12, 13, 15])
            for (const weight of [400, 600, 700])
              out.push([t, size, weight, probe(own[t], size, weight), probe('var(' + t + ')', size, weight)])
        return JSON.stringify(out)`,
        TOKENS,
      ),
    )
    for (const [token, size, weight, own, handed] of widths)
      assert.equal(handed, own, `${token} at ${size}px, ${weight}`)
  })

  // The engine matches a font with fontconfig for every font description its
  // texts use (about 2 ms each here); letter-spaced text is a description of
  // its own, so a spaced and an unspaced text of one size and weight cost two.
  it("asks for one font per family, size, weight and style in the Library's first frame", async () => {
    await reload(app, '#/')
    await waitFor(() => js(app, "return !!document.querySelector('.library .avatar')"), 10000, 'the Library')
    const texts = JSON.parse(
      await js(
        app,
        `const out = []
        for (const el of document.querySelectorAll('body *')) {
          if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue
          if (!el.getClientRects().length) continue
          const s = getComputedStyle(el)
          out.push([String(el.className) || el.tagName, [s.fontFamily, s.fontSize, s.fontWeight, s.fontStyle].join(' '),
            s.letterSpacing !== 'normal' && parseFloat(s.letterSpacing) !== 0])
        }
        return JSON.stringify(out)`,
      ),
    )
    const spacing = new Map()
    for (const [what, font, spaced] of texts) {
      const seen = spacing.get(font) ?? new Map()
      seen.set(spaced, what)
      spacing.set(font, seen)
    }
    assert.ok(spacing.size > 1, JSON.stringify(texts))
    for (const [font, seen] of spacing)
      assert.equal(seen.size, 1, `${font}: spaced ${seen.get(true)} and unspaced ${seen.get(false)}`)
  })
})
