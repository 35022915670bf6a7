// Reading and working the page of a window under test as the user does.
import { waitFor } from './harness.mjs'

export const js = (app, script, ...args) => app.driver.executeScript(script, ...args)
export const click = (app, css) => js(app, `document.querySelector(arguments[0]).click()`, css)
export const text = (app, css) => js(app, `return document.querySelector(arguments[0])?.textContent.trim() ?? null`, css)
export const texts = (app, css) => js(app, `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, css)
export const shown = (app, css, what = css) => waitFor(() => js(app, 'return !!document.querySelector(arguments[0])', css), 10000, what)
// Types into a field the way the user does, so the page's own handlers run.
export async function type(app, css, value) {
  const el = await app.driver.findElement({ css })
  await el.clear()
  await el.sendKeys(value)
}
export const buttonByText = (app, label) =>
  js(app, `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return !!b`, label)
