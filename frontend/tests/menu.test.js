import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ContextMenuHost from '../src/components/ContextMenuHost.vue'
import RowMenu from '../src/components/RowMenu.vue'
import { cleanItems, isMenuKey, placeMenu, placeSubmenu, useContextMenu } from '../src/frame/menu.js'
import { menuKey } from '../src/frame/menuNav.js'

const a = { label: 'A' }
const b = { label: 'B' }
const D = 'divider'

describe('cleaning menu items', () => {
  it.each([
    ['separators around and between', [D, a, D, D, b, D], [a, D, b]],
    ['only separators', [D, D], []],
    ['nothing', [], []],
    ['a gap left by a hidden item', [a, null, D, b], [a, D, b]],
  ])('%s', (_, items, shown) => {
    expect(cleanItems(items)).toEqual(shown)
  })

  it('cleans submenus the same way', () => {
    const parent = { label: 'More', children: [D, a, D, D] }
    expect(cleanItems([parent, D])).toEqual([{ label: 'More', children: [a] }])
    expect(parent.children).toHaveLength(4)
  })
})

describe('placing the menu', () => {
  const view = { width: 1280, height: 800 }
  const size = { width: 200, height: 120 }

  it.each([
    ['at the bottom-right corner', { x: 1279, y: 799 }, { x: 1076, y: 676 }],
    ['past the top-left corner', { x: -10, y: 0 }, { x: 4, y: 4 }],
    ['where it fits', { x: 300, y: 200 }, { x: 300, y: 200 }],
  ])('%s', (_, at, placed) => {
    const p = placeMenu(at, size, view)
    expect(p).toEqual(placed)
    expect(p.x + size.width).toBeLessThanOrEqual(view.width - 4)
    expect(p.y + size.height).toBeLessThanOrEqual(view.height - 4)
  })

  it('opens a submenu to the left near the right edge and lifts it past the bottom', () => {
    const item = { left: 1000, right: 1180, top: 760 }
    expect(placeSubmenu(item, { width: 160, height: 100 }, view)).toEqual({ x: 840, y: 760 - 60 - 8 })
    expect(placeSubmenu({ left: 200, right: 380, top: 100 }, { width: 160, height: 100 }, view)).toEqual({
      x: 380,
      y: 100,
    })
  })
})

describe('moving in a menu from the keyboard', () => {
  const off = { label: 'Off', disabled: 'Not now' }
  const sub = { label: 'Sub', children: [D, { label: 'One' }, off, { label: 'Two' }] }
  const items = [{ label: 'Apple' }, D, off, { label: 'Banana' }, sub, { label: 'Avocado' }]
  const at = (active, more = []) => [{ items, active }, ...more]
  const actives = (stack) => stack.map((l) => l.active)

  it.each([
    ['Down passes a separator and a disabled item', 0, 'ArrowDown', [3]],
    ['Down wraps from the last to the first', 5, 'ArrowDown', [0]],
    ['Up wraps from the first to the last', 0, 'ArrowUp', [5]],
    ['Up passes the disabled item and the separator', 3, 'ArrowUp', [0]],
    ['Home goes to the first', 4, 'Home', [0]],
    ['End goes to the last', 0, 'End', [5]],
    ['Down with nothing active takes the first', -1, 'ArrowDown', [0]],
    ['Up with nothing active takes the last', -1, 'ArrowUp', [5]],
    ['a letter goes to the next item it begins', 0, 'a', [5]],
    ['the same letter again wraps round', 5, 'A', [0]],
    ['Right on a plain item does nothing', 0, 'ArrowRight', [0]],
    ['Left at the top does nothing', 3, 'ArrowLeft', [3]],
    ['Right opens the submenu on its first item', 4, 'ArrowRight', [4, 1]],
    ['Enter opens it too', 4, 'Enter', [4, 1]],
    ['Space opens it too', 4, ' ', [4, 1]],
  ])('%s', (_, active, key, after) => {
    const r = menuKey(at(active), key)
    expect([r.handled, r.effect, actives(r.stack)]).toEqual([true, null, after])
  })

  it('moves inside the submenu, closes one level with Left or Escape, and the whole menu with Escape at the top', () => {
    const open = menuKey(at(4), 'ArrowRight').stack
    expect(open[1].items).toBe(sub.children)
    const down = menuKey(open, 'ArrowDown').stack
    expect(actives(down)).toEqual([4, 3])
    expect(actives(menuKey(down, 'ArrowDown').stack)).toEqual([4, 1])
    for (const key of ['ArrowLeft', 'Escape']) {
      const back = menuKey(down, key)
      expect([back.effect, actives(back.stack)]).toEqual([null, [4]])
    }
    expect(menuKey(at(4), 'Escape')).toMatchObject({ effect: 'close', handled: true })
    expect(menuKey(down, 'Tab')).toMatchObject({ effect: 'close', handled: true })
  })

  it('chooses with Enter and Space, never a disabled item, and passes on keys it does not use', () => {
    expect(menuKey(at(3), 'Enter').effect).toEqual({ run: items[3] })
    expect(menuKey(at(3), ' ').effect).toEqual({ run: items[3] })
    expect(menuKey(at(2), 'Enter')).toMatchObject({ effect: null, handled: true })
    expect(menuKey(at(3), 'F5').handled).toBe(false)
  })

  it('takes the keys in the level that has the focus, closing a submenu the pointer opened', () => {
    // The pointer opened the submenu without entering it: the arrows still move the menu.
    const peeked = at(4, [{ items: sub.children, active: -1 }])
    expect(actives(menuKey(peeked, 'ArrowDown').stack)).toEqual([5])
    expect(actives(menuKey(peeked, 'ArrowRight').stack)).toEqual([4, 1])
  })

  it('moves nowhere in a menu of disabled items only', () => {
    const r = menuKey([{ items: [off, D, off], active: -1 }], 'ArrowDown')
    expect(actives(r.stack)).toEqual([-1])
  })

  it.each([
    ['Shift+F10', { key: 'F10', shiftKey: true }, true],
    ['the Menu key', { key: 'ContextMenu' }, true],
    ['F10 alone', { key: 'F10' }, false],
    ['Ctrl+Shift+F10', { key: 'F10', shiftKey: true, ctrlKey: true }, false],
  ])('%s asks for a menu or not', (_, e, asks) => {
    expect(isMenuKey(e)).toBe(asks)
  })
})

describe('where the menu stands', () => {
  it.each([
    ['a pointer’s right-click, at the pointer', { clientX: 300, clientY: 200 }, { x: 300, y: 200 }],
    ['a click from the keyboard, under its element', { clientX: 0, clientY: 0 }, { x: 116, y: 44 }],
  ])('%s', (_, at, placed) => {
    const el = document.createElement('button')
    el.getBoundingClientRect = () => ({ left: 100, top: 20, right: 180, bottom: 44, width: 80, height: 24 })
    const menu = useContextMenu()
    el.addEventListener('click', (e) => menu.open(e, [{ label: 'A' }]))
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...at }))
    expect(menu.current.value).toMatchObject(placed)
    menu.close()
  })
})

describe('menus in the page, from the keyboard', () => {
  const press = async (key, o = {}) => {
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...o }))
    await flushPromises()
  }
  const focused = () => document.activeElement?.textContent.trim()
  const menus = () => document.querySelectorAll('[role=menu]').length

  it('opens a row’s own menu from Shift+F10, walks into nested submenus and gives the focus back level by level', async () => {
    const ran = []
    const menu = useContextMenu()
    const items = [
      { label: 'Check out', run: () => ran.push('checkout') },
      'divider',
      {
        label: 'On this commit',
        children: [{ label: 'main', children: [{ label: 'Delete main…', run: () => ran.push('delete') }] }],
      },
    ]
    const w = mount(
      {
        components: { ContextMenuHost },
        setup: () => ({ open: (e) => menu.open(e, items) }),
        template: '<div><div class="row" tabindex="0" @contextmenu="open">a row</div><ContextMenuHost /></div>',
      },
      { attachTo: document.body },
    )
    const row = document.querySelector('.row')
    row.focus()
    await press('F10', { shiftKey: true })
    expect(focused()).toBe('Check out')
    await press('ArrowDown')
    expect(focused()).toBe('On this commit')
    expect(document.activeElement.getAttribute('aria-expanded')).toBe('false')
    await press('ArrowRight')
    await press('Enter')
    expect([menus(), focused()]).toEqual([3, 'Delete main…'])
    expect([...document.querySelectorAll('[aria-expanded=true]')].map((e) => e.textContent.trim())).toEqual([
      'On this commit',
      'main',
    ])
    await press('Escape')
    expect([menus(), focused()]).toEqual([2, 'main'])
    await press('ArrowLeft')
    expect([menus(), focused()]).toEqual([1, 'On this commit'])
    await press('Escape')
    expect(menus()).toBe(0)
    expect(document.activeElement).toBe(row)
    // The Menu key opens it as well; a pick closes the menu, runs the item and
    // leaves the focus on the row.
    await press('ContextMenu')
    await press('ArrowUp')
    await press('ArrowRight')
    await press('ArrowRight')
    await press(' ')
    expect([menus(), ran]).toEqual([0, ['delete']])
    expect(document.activeElement).toBe(row)
    w.unmount()
  })

  it('opens a row’s drop-down from Shift+F10, moves in it with the arrows and Home and End, and Escape gives the focus back', async () => {
    const picked = []
    const w = mount(
      {
        components: { RowMenu, ContextMenuHost },
        setup: () => ({ pick: (x) => picked.push(x) }),
        template: `<div><div class="lib-row" data-menu-row><button class="open">app</button>
          <RowMenu title="More for app"><button role="menuitem" @click="pick('settings')">Settings…</button>
          <button role="menuitem" disabled>Locked</button><button role="menuitem" @click="pick('remove')">Remove…</button></RowMenu></div>
          <input class="field"><ContextMenuHost /></div>`,
      },
      { attachTo: document.body },
    )
    const open = document.querySelector('.open')
    open.focus()
    await press('F10', { shiftKey: true })
    expect(focused()).toBe('Settings…')
    expect(document.querySelector('[data-menu-trigger]').getAttribute('aria-expanded')).toBe('true')
    for (const [key, to] of [
      ['ArrowDown', 'Remove…'],
      ['ArrowDown', 'Settings…'],
      ['End', 'Remove…'],
      ['Home', 'Settings…'],
      ['ArrowUp', 'Remove…'],
    ]) {
      await press(key)
      expect(focused(), key).toBe(to)
    }
    expect([...document.querySelectorAll('.row-menu [role=menuitem]')].map((b) => b.tabIndex)).toEqual([-1, -1, 0])
    await press('Escape')
    expect(document.querySelector('.row-menu')).toBeNull()
    expect(document.activeElement).toBe(open)
    await press('ContextMenu')
    await press('End')
    await press('Enter')
    expect(picked).toEqual(['remove'])
    expect(document.querySelector('.row-menu')).toBeNull()
    expect(document.activeElement).toBe(open)
    // An item that moves the focus itself (a dialog's field) keeps it there.
    await press('ContextMenu')
    document
      .querySelector('.row-menu [role=menuitem]')
      .addEventListener('click', () => document.querySelector('.field').focus())
    await press('Enter')
    expect(document.activeElement).toBe(document.querySelector('.field'))
    w.unmount()
  })

  it('leaves the document’s body as it was while every row’s drop-down is closed, and takes an opened one back out', async () => {
    const before = [...document.body.childNodes]
    const w = mount(
      {
        components: { RowMenu },
        template: `<div><RowMenu v-for="n in 3" :key="n" :title="'More for ' + n"><button role="menuitem">Settings…</button></RowMenu></div>`,
      },
      { attachTo: document.body },
    )
    const added = () => [...document.body.childNodes].filter((n) => !before.includes(n) && !n.contains(w.element))
    expect(added()).toEqual([])
    await w.findAll('[data-menu-trigger]')[1].trigger('click')
    await flushPromises()
    expect(document.querySelectorAll('.row-menu')).toHaveLength(1)
    expect(document.querySelector('.row-menu').getAttribute('aria-label')).toBe('More for 2')
    expect(w.element.contains(document.querySelector('.row-menu'))).toBe(false)
    await w.findAll('[data-menu-trigger]')[1].trigger('click')
    await flushPromises()
    expect(added()).toEqual([])
    w.unmount()
  })
})
