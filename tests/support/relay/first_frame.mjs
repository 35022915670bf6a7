// Prints the first text message that a WebSocket server sends, then closes:
//   node first_frame.mjs URL [CA.pem]
import fs from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url))
const WebSocket = require('ws')

const [url, ca] = process.argv.slice(2)
const ws = new WebSocket(url, ca ? { ca: fs.readFileSync(ca) } : {})
ws.on('error', (e) => {
  console.error(e.message)
  process.exit(1)
})
ws.on('message', (data) => {
  console.log(data.toString())
  ws.close()
})
