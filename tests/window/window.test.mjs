// The real executable in its window, driven through WebKitWebDriver.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { readLog, runApp, startApp, tempDir, waitFor } from './harness.mjs'

describe('main window', () => {
  let app
  let server
  let hits = []
  let port

  before(async () => {
    server = http.createServer((req, res) => {
      hits.push(req.url)
      res.end('outside')
    })
    await new Promise((r) => server.listen(0, '127.0.0.1', r))
    port = server.address().port
    app = await startApp()
    await app.mounted()
  })

  after(async () => {
    await app?.stop()
    server?.close()
  })

  it('opens titled Tavrin in its frame and saves a screenshot', async () => {
    assert.equal(await app.driver.getTitle(), 'Tavrin')
    const title = await waitFor(async () => {
      const els = await app.driver.findElements({ css: 'header .title' })
      return els.length ? els[0].getText() : null
    })
    assert.equal(title, 'Tavrin')
    const rect = await app.driver.manage().window().getRect()
    assert.equal(rect.width, 1280)
    assert.equal(rect.height, 800)
    const file = await app.screenshot('main-window')
    assert.ok(fs.statSync(file).size > 1000, 'the screenshot has content')
  })

  it('answers invoke("app_info") with the application record', async () => {
    const r = await app.invoke('app_info', {})
    assert.equal(r.ok, true, r.error)
    assert.equal(
      r.json,
      JSON.stringify({ name: 'Tavrin', version: '0.2.0', identifier: 'dev.vantrelle.tavrin', data_dir: app.dataDir, debug_build: false }),
    )
  })

  it('rejects unknown names and bad arguments with the dispatcher texts', async () => {
    assert.deepEqual(await app.invoke('App_info', {}), { ok: false, error: 'Command App_info not found' })
    assert.deepEqual(await app.invoke('read_text_file', {}), {
      ok: false,
      error: 'invalid args `path` for command `read_text_file`: command read_text_file missing required key path',
    })
    assert.deepEqual(await app.invoke('read_text_file', { path: 5 }), {
      ok: false,
      error: 'invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string',
    })
    assert.deepEqual(await app.invoke('memory_report', { state: {}, app: 1 }), {
      ok: false,
      error: 'memory_report is only available in debug builds',
    })
  })

  it('rejects with the error text even when it holds bytes that are not UTF-8', async () => {
    // A .git file naming a folder whose name is not UTF-8: the Git library's
    // message carries those raw bytes.
    const repo = path.join(app.dataDir, 'bad-gitfile')
    fs.mkdirSync(repo)
    fs.writeFileSync(path.join(repo, '.git'), Buffer.concat([Buffer.from('gitdir: /nonexistent/'), Buffer.from([0xff, 0xfe]), Buffer.from('\n')]))
    const r = await app.invoke('open_repository', { path: repo })
    assert.equal(r.ok, false, r.json)
    assert.equal(typeof r.error, 'string')
    assert.ok(r.error.startsWith(`could not open "${repo}": failed to resolve path '/nonexistent/\uFFFD\uFFFD'`), r.error)
  })

  it('reads and writes text files through the page', async () => {
    const file = path.join(app.dataDir, 'note.txt')
    assert.deepEqual(await app.invoke('write_text_file', { path: file, contents: 'héllo\n' }), { ok: true, json: 'null' })
    assert.deepEqual(await app.invoke('read_text_file', { path: file }), { ok: true, json: JSON.stringify('héllo\n') })
  })

  it('delivers events in the order they were emitted, from another thread', async () => {
    const got = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      window.__TAVRIN__.listen('automation-test', (e) => seen.push(e.payload.n)).then((stop) =>
        window.webkit.messageHandlers.tavrinTest.postMessage(JSON.stringify({ events: 200 })).then((answer) => {
          stop();
          done({ answer, seen });
        }, (e) => done({ error: String(e) })));`)
    assert.equal(got.answer, '200')
    assert.deepEqual(got.seen, [...Array(200).keys()])
  })

  it('serves the embedded files with their types and the security policy', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const page = await fetch('./index.html');
        const script = document.querySelector('script[type=module]').getAttribute('src');
        const js = await fetch(script);
        const css = await fetch(document.querySelector('link[rel=stylesheet]').getAttribute('href'));
        let missing = 'answered';
        try { await fetch('./no-such-file.js'); } catch (e) { missing = 'failed'; }
        done({ html: page.headers.get('content-type'), csp: page.headers.get('content-security-policy'),
               js: js.headers.get('content-type'), css: css.headers.get('content-type'), missing });
      })().catch((e) => done({ error: String(e) }));`)
    assert.equal(r.error, undefined, r.error)
    assert.equal(r.html, 'text/html')
    assert.equal(r.js, 'text/javascript')
    assert.equal(r.css, 'text/css')
    assert.equal(r.missing, 'failed')
    assert.match(r.csp, /script-src 'self';/)
    assert.match(r.csp, /object-src 'none'/)
  })

  it('runs no inline script and no eval', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.appendChild(s);
      const img = new Image();
      img.onload = () => finish('loaded');
      img.onerror = () => finish('blocked');
      img.src = 'http://127.0.0.1:${port}/pixel.png';
      function finish(image) {
        let evaluated = 'blocked';
        try { window.eval('1'); evaluated = 'ran'; } catch (e) {}
        done({ inline: window.__inlineRan === true, image, evaluated });
      }`)
    assert.deepEqual(r, { inline: false, image: 'blocked', evaluated: 'blocked' })
    assert.deepEqual(hits, [], 'nothing reached the outside server')
  })

  it('refuses a new window and logs its origin only', async () => {
    const handles = await app.driver.getAllWindowHandles()
    const opened = await app.driver.executeScript(
      "return window.open('https://popup.example:8443/secret/path?token=abc', '_blank') === null")
    assert.equal(opened, true)
    await waitFor(() => app.log().includes('Refused a new window: https://popup.example:8443'), 5000, 'the log line')
    assert.deepEqual(await app.driver.getAllWindowHandles(), handles)
    assert.ok(!app.log().includes('secret'), 'no path or query in the log')
    assert.equal(app.log().split('Refused a new window: https://popup.example:8443\n').length, 2, app.log())
  })

  it('hands new-window links to the opener or to the guard, never to a window', async () => {
    const handles = await app.driver.getAllWindowHandles()
    const before = await app.driver.getCurrentUrl()
    await app.driver.executeScript(`
      for (const [id, href] of [['tel-link', 'tel:+100'], ['app-link', 'tavrin://localhost/index.html#/x']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        document.body.appendChild(a);
      }`)
    await app.driver.findElement({ css: '#tel-link' }).click()
    await app.driver.findElement({ css: '#app-link' }).click()
    // Only the app's own link reaches the new-window guard; the tel link went to the opener.
    await waitFor(() => app.log().includes('Refused a new window: null'), 5000, 'the guard')
    assert.equal(app.log().split('Refused a new window: null').length, 2, app.log())
    assert.deepEqual(await app.driver.getAllWindowHandles(), handles)
    assert.equal(await app.driver.getCurrentUrl(), before)
  })

  it('refuses navigations away from the app and logs their origin only', async () => {
    for (const url of [`http://localhost:${port}/secret/page?token=abc`, 'https://example.com/private?x=1', 'file:///etc/passwd']) {
      await app.driver.executeScript('window.location.href = arguments[0]', url)
    }
    await waitFor(() => app.log().includes('Refused a navigation away from the app: https://example.com'), 5000, 'the refusals')
    const log = app.log()
    assert.ok(log.includes(`[WARN][tavrin_lib] Refused a navigation away from the app: http://localhost:${port}\n`), log)
    assert.ok(log.includes('[WARN][tavrin_lib] Refused a navigation away from the app: https://example.com\n'), log)
    assert.ok(!log.includes('secret') && !log.includes('token') && !log.includes('private'), log)
    assert.match(await app.driver.getCurrentUrl(), /^tavrin:\/\/localhost\//)
    assert.deepEqual(hits, [], 'the outside server saw no request')
  })

  it('toggles the developer tools and keeps answering', async () => {
    for (let round = 0; round < 2; ++round) {
      assert.deepEqual(await app.invoke('toggle_devtools', {}), { ok: true, json: 'null' })
      await waitFor(async () => (await app.inspector()) === 'open', 10000, 'the inspector to open')
      assert.deepEqual(await app.invoke('toggle_devtools', {}), { ok: true, json: 'null' })
      await waitFor(async () => (await app.inspector()) === 'closed', 10000, 'the inspector to close')
    }
    assert.equal((await app.invoke('app_info', {})).ok, true)
  })

  it('closes developer tools that were opened from the context menu', async () => {
    await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.tavrinTest.postMessage(JSON.stringify({ inspect: true })).then(done, done)`)
    await waitFor(async () => (await app.inspector()) === 'open', 10000, 'the inspector to open')
    assert.deepEqual(await app.invoke('toggle_devtools', {}), { ok: true, json: 'null' })
    await waitFor(async () => (await app.inspector()) === 'closed', 5000, 'the inspector to close')
  })

  it('keeps no back-forward page cache nor memory cache for its one page', async () => {
    // The engine's default is the web browser's model, which keeps both.
    assert.equal(await app.cacheModel(), 'document-viewer')
  })

  it('allows about:blank', async () => {
    await app.driver.executeScript("window.location.href = 'about:blank'")
    await waitFor(async () => (await app.driver.getCurrentUrl()) === 'about:blank', 5000, 'about:blank')
    assert.ok(!app.log().includes('about:'), 'an allowed navigation is not logged')
  })
})

describe('start-up in window mode', () => {
  for (const file of ['known_hosts.json', 'library.json']) {
    it(`stops on a corrupt ${file} before any window`, async () => {
      const dir = tempDir()
      const content = '{"broken": '
      fs.writeFileSync(path.join(dir, file), content)
      const r = await runApp([`--data-dir=${dir}`])
      assert.notEqual(r.code, 0)
      assert.equal(r.signal, null, 'ended by itself')
      const log = readLog(dir)
      const corrupt = `"${path.join(dir, file)}" is corrupt: `
      assert.match(log, /\[ERROR\]\[tavrin_lib::diagnostics\] panic: /)
      assert.ok(log.includes(corrupt), log)
      assert.ok(r.err.includes('panic: ') && r.err.includes(corrupt), r.err)
      assert.equal(fs.readFileSync(path.join(dir, file), 'utf8'), content)
      const entries = fs.readdirSync(dir).sort()
      for (const later of ['git-config', 'remote-checks.json', 'agent-access.json', 'fleet.json', 'activity', 'webview'])
        assert.ok(!entries.includes(later), `${later} was written after the failing step`)
      fs.rmSync(dir, { recursive: true, force: true })
    })
  }

  const cases = [
    { file: 'agent-access.json', folder: false, warning: 'no repository is open to agents' },
    { file: 'agent-access.json', folder: true },
    { file: 'fleet.json', folder: false, warning: 'this machine is in no fleet' },
    { file: 'fleet.json', folder: true },
  ]
  for (const c of cases) {
    it(`opens the window with ${c.folder ? 'an unreadable' : 'an unparsable'} ${c.file}`, async () => {
      const app = await startApp({
        prepare: (dir) => {
          if (c.folder) fs.mkdirSync(path.join(dir, c.file))
          else fs.writeFileSync(path.join(dir, c.file), '{')
        },
      })
      try {
        await app.mounted()
        assert.equal(await app.driver.getTitle(), 'Tavrin')
        const log = app.log()
        if (c.warning) {
          assert.ok(log.includes(`[WARN]`) && log.includes(`"${path.join(app.dataDir, c.file)}" is unreadable (`), log)
          assert.ok(log.includes(c.warning), log)
        } else {
          assert.ok(!log.includes('[WARN]'), log)
        }
      } finally {
        await app.stop()
      }
    })
  }

  it('fails as GTK does without a display', async () => {
    const dir = tempDir()
    const saved = process.env.DISPLAY
    delete process.env.DISPLAY
    try {
      const r = await runApp([`--data-dir=${dir}`])
      assert.equal(r.code, 1)
      assert.match(r.err, /cannot open display/)
    } finally {
      process.env.DISPLAY = saved
      fs.rmSync(dir, { recursive: true, force: true })
    }
  })
})
