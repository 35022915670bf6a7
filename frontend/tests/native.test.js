import { afterEach, describe, expect, it, vi } from 'vitest'
import { deliver, installBridge, invoke, listen } from '../src/native.js'

function fakeChannel(answer) {
  const sent = []
  window.webkit = {
    messageHandlers: {
      tavrin: {
        postMessage: (text) => {
          sent.push(JSON.parse(text))
          return answer(JSON.parse(text))
        },
      },
    },
  }
  return sent
}

afterEach(() => {
  delete window.webkit
})

describe('invoke', () => {
  it('sends the name and arguments and parses the JSON answer', async () => {
    const sent = fakeChannel(() => Promise.resolve('{"name":"Tavrin","n":[1,2]}'))
    await expect(invoke('app_info', { repoPath: '/r' })).resolves.toEqual({ name: 'Tavrin', n: [1, 2] })
    expect(sent).toEqual([{ cmd: 'app_info', args: { repoPath: '/r' } }])
  })

  it('defaults to an empty argument object and answers null', async () => {
    const sent = fakeChannel(() => Promise.resolve('null'))
    await expect(invoke('toggle_devtools')).resolves.toBeNull()
    expect(sent[0].args).toEqual({})
  })

  it('rejects with the plain error text', async () => {
    fakeChannel(() => Promise.reject(new Error('Command nope not found')))
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
  })

  it('rejects when there is no native side', async () => {
    await expect(invoke('app_info')).rejects.toBe('the native side is not reachable')
  })
})

describe('events', () => {
  it('reach listeners by name, in order, and stop after unlisten', async () => {
    const got = []
    const stop = await listen('job-event', (e) => got.push(e.payload.n))
    await listen('other', () => got.push('other'))
    deliver('job-event', '{"n":1}')
    deliver('job-event', '{"n":2}')
    stop()
    deliver('job-event', '{"n":3}')
    expect(got).toEqual([1, 2])
  })

  it('a failing listener does not keep the others from the event', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const got = []
    await listen('fleet-status', () => {
      throw new Error('bad')
    })
    await listen('fleet-status', (e) => got.push(e.event))
    deliver('fleet-status', '{}')
    expect(got).toEqual(['fleet-status'])
    expect(err).toHaveBeenCalled()
    err.mockRestore()
  })

  it('the bridge object is what the native side calls', async () => {
    const target = {}
    installBridge(target)
    const got = []
    await listen('log-entry', (e) => got.push(e.payload))
    target.__TAVRIN__.emit('log-entry', '"line"')
    expect(got).toEqual(['line'])
    expect(typeof target.__TAVRIN__.invoke).toBe('function')
  })

  it('carries the command modules, whichever is installed first', async () => {
    delete window.__TAVRIN__
    installBridge(window)
    const { api } = await import('../src/api/index.js')
    expect(window.__TAVRIN__.api).toBe(api)
    const late = {}
    installBridge(late)
    expect(late.__TAVRIN__.api).toBe(api)
    expect(typeof late.__TAVRIN__.api.repo.workingChanges).toBe('function')
  })
})
