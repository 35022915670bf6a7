import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import App from '../src/App.vue'
import { makeRouter } from '../src/router.js'

const INFO = { name: 'Tavrin', version: '0.2.0', identifier: 'dev.vantrelle.tavrin', data_dir: '/d/<b>x</b>', debug_build: false }

function nativeSide(handlers) {
  window.webkit = {
    messageHandlers: {
      tavrin: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text)
          const h = handlers[cmd]
          if (!h) throw new Error(`Command ${cmd} not found`)
          return JSON.stringify(h(args))
        },
      },
    },
  }
}

async function mountApp() {
  const router = makeRouter(createMemoryHistory())
  router.push('/')
  await router.isReady()
  const wrapper = mount(App, { global: { plugins: [router] } })
  await flushPromises()
  return wrapper
}

afterEach(() => {
  delete window.webkit
})

describe('home view', () => {
  it('shows the application information as text', async () => {
    nativeSide({ app_info: () => INFO })
    const w = await mountApp()
    expect(w.find('#app-version').text()).toBe('0.2.0')
    expect(w.find('#app-identifier').text()).toBe('dev.vantrelle.tavrin')
    // Folder names are shown as text, never as markup.
    expect(w.find('#app-data-dir').text()).toBe('/d/<b>x</b>')
    expect(w.find('#app-data-dir b').exists()).toBe(false)
    expect(w.find('.debug').exists()).toBe(false)
  })

  it('calls a command and shows its answer or its error', async () => {
    nativeSide({ app_info: () => INFO, read_text_file: (a) => `read ${a.path}` })
    const w = await mountApp()
    await w.find('#command-name').setValue('read_text_file')
    await w.find('#command-args').setValue('{"path":"/tmp/a"}')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('#command-answer').text()).toBe('"read /tmp/a"')
    expect(w.find('#command-answer').classes()).not.toContain('error')

    await w.find('#command-name').setValue('App_info')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('#command-answer').text()).toBe('Command App_info not found')
    expect(w.find('#command-answer').classes()).toContain('error')

    await w.find('#command-args').setValue('{nope')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('#command-answer').text()).toMatch(/^arguments are not JSON/)
  })

  it('says so when the information cannot be read', async () => {
    nativeSide({})
    const w = await mountApp()
    expect(w.find('#app-info-error').text()).toBe('Command app_info not found')
  })
})
