import { describe, expect, it } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'

const SRC = join(process.cwd(), 'src')
const FORBIDDEN = /v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write/

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? files(path) : [path]
  })
}

describe('outside text', () => {
  it('is never rendered as markup anywhere in the page source', () => {
    const found = files(SRC)
      .filter((f) => /\.(vue|js|mjs|ts|html)$/.test(f))
      .flatMap((f) =>
        readFileSync(f, 'utf8')
          .split('\n')
          .map((line, i) => [f.slice(SRC.length + 1) + ':' + (i + 1), line])
          .filter(([, line]) => FORBIDDEN.test(line))
          .map(([where]) => where),
      )
    expect(found).toEqual([])
  })
})
