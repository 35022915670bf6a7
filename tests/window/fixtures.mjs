// Fixtures of the window tests: repositories made with the git CLI (fixed
// identity and dates, bare remotes) and an SSH server on a loopback address.
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { freePort, tempDir, waitFor } from './harness.mjs'

export const IDENTITY = { name: 'Ada Tester', email: 'ada@example.com', date: '2024-01-02T03:04:05Z' }

const gitEnv = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: IDENTITY.name,
  GIT_AUTHOR_EMAIL: IDENTITY.email,
  GIT_AUTHOR_DATE: IDENTITY.date,
  GIT_COMMITTER_NAME: IDENTITY.name,
  GIT_COMMITTER_EMAIL: IDENTITY.email,
  GIT_COMMITTER_DATE: IDENTITY.date,
}

// Runs git in `cwd` and answers its standard output, trimmed.
export function git(cwd, ...args) {
  return execFileSync('git', args, { cwd, env: gitEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim()
}

// A repository at `dir` (made with its parents) on branch main with one
// commit per entry of `commits`: {file: contents} maps.
export function makeRepo(dir, commits = [{ 'README.md': 'hello\n' }]) {
  fs.mkdirSync(dir, { recursive: true })
  git(dir, 'init', '-q', '-b', 'main')
  commits.forEach((files, i) => {
    for (const [name, contents] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true })
      fs.writeFileSync(path.join(dir, name), contents)
    }
    git(dir, 'add', '-A')
    git(dir, 'commit', '-q', '-m', `commit ${i + 1}`)
  })
  return dir
}

// A bare repository at `dir` holding what `repo` has, set as its "origin".
export function bareRemote(repo, dir) {
  fs.mkdirSync(path.dirname(dir), { recursive: true })
  git(path.dirname(dir), 'init', '-q', '--bare', '-b', 'main', dir)
  git(repo, 'remote', 'add', 'origin', dir)
  git(repo, 'push', '-q', '-u', 'origin', 'main')
  return dir
}

function keygen(file, passphrase = '') {
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', passphrase, '-C', 'window-test', '-f', file])
}

// Debian's sshd in the foreground on a free port of 127.0.0.1, public keys
// only, with a throwaway host key; it lets in the two user keys it makes (one
// plain, one locked by `keys.passphrase`). stop() ends it. Given `port`, it
// listens there: a server started where another stood shows a changed host key.
export async function startSshd({ port: wanted = null } = {}) {
  const dir = tempDir('tavrin-sshd-')
  const keys = { plain: path.join(dir, 'id_plain'), locked: path.join(dir, 'id_locked'), passphrase: 'correct horse battery' }
  keygen(keys.plain)
  keygen(keys.locked, keys.passphrase)
  keygen(path.join(dir, 'host_ed25519'))
  fs.writeFileSync(
    path.join(dir, 'authorized_keys'),
    fs.readFileSync(`${keys.plain}.pub`, 'utf8') + fs.readFileSync(`${keys.locked}.pub`, 'utf8'),
  )
  // sshd wants its privilege separation folder, which Debian makes only at boot.
  if (process.getuid() === 0) fs.mkdirSync('/run/sshd', { recursive: true, mode: 0o755 })
  const port = wanted ?? (await freePort())
  const config = path.join(dir, 'sshd_config')
  fs.writeFileSync(
    config,
    [
      `Port ${port}`,
      'ListenAddress 127.0.0.1',
      `HostKey ${path.join(dir, 'host_ed25519')}`,
      `AuthorizedKeysFile ${path.join(dir, 'authorized_keys')}`,
      'AuthenticationMethods publickey',
      'PubkeyAuthentication yes',
      'PasswordAuthentication no',
      'KbdInteractiveAuthentication no',
      'UsePAM no',
      'PermitRootLogin prohibit-password',
      'StrictModes no',
      'AllowTcpForwarding no',
      'X11Forwarding no',
      'PrintMotd no',
      'PidFile none',
      'LogLevel VERBOSE',
      '',
    ].join('\n'),
  )
  let log = ''
  const proc = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', config], { stdio: ['ignore', 'ignore', 'pipe'] })
  proc.stderr.on('data', (d) => (log += d))
  await waitFor(() => log.includes('Server listening on') || proc.exitCode !== null, 10000, 'sshd to listen')
  if (proc.exitCode !== null) throw new Error(`sshd did not start: ${log}`)
  const user = os.userInfo().username
  return {
    port,
    keys,
    log: () => log,
    url: (repo) => `ssh://${user}@127.0.0.1:${port}${repo}`,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill()
        await new Promise((r) => proc.once('exit', r))
      }
      fs.rmSync(dir, { recursive: true, force: true })
    },
  }
}

// A history of four lanes: branches a, b and c (b by another author) from a
// root, a commit on main, then an octopus merge of all three into main.
export function laneRepo(dir) {
  fs.mkdirSync(dir, { recursive: true })
  let t = Date.parse(IDENTITY.date) / 1000
  const commit = (message, author = IDENTITY) => {
    t += 60
    const when = `@${t} +0000`
    execFileSync('git', ['commit', '-q', '-m', message], {
      cwd: dir,
      env: { ...gitEnv, GIT_AUTHOR_NAME: author.name, GIT_AUTHOR_EMAIL: author.email, GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when },
    })
  }
  const write = (name) => {
    fs.writeFileSync(path.join(dir, name), `${name}\n`)
    git(dir, 'add', name)
  }
  git(dir, 'init', '-q', '-b', 'main')
  write('root')
  commit('root')
  for (const b of ['a', 'b', 'c']) {
    git(dir, 'checkout', '-q', '-b', b, 'main')
    write(b)
    commit(`on ${b}`, b === 'b' ? { name: 'Bob Other', email: 'bob@example.com' } : IDENTITY)
  }
  git(dir, 'checkout', '-q', 'main')
  write('m')
  commit('on main')
  t += 60
  execFileSync('git', ['merge', '-q', '--no-ff', 'a', 'b', 'c', '-m', 'merge a, b and c'], {
    cwd: dir,
    env: { ...gitEnv, GIT_AUTHOR_DATE: `@${t} +0000`, GIT_COMMITTER_DATE: `@${t} +0000` },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  return dir
}

// A repository of `n` commits on main, one after the other, written by git fast-import.
export function linearRepo(dir, n) {
  fs.mkdirSync(dir, { recursive: true })
  git(dir, 'init', '-q', '-b', 'main')
  const t0 = Date.parse(IDENTITY.date) / 1000
  let stream = ''
  for (let i = 1; i <= n; i++) {
    const msg = `commit ${i}\n`
    stream += `commit refs/heads/main\nmark :${i}\ncommitter ${IDENTITY.name} <${IDENTITY.email}> ${t0 + i} +0000\ndata ${Buffer.byteLength(msg)}\n${msg}`
    if (i > 1) stream += `from :${i - 1}\n`
    stream += `M 644 inline file\ndata ${String(i).length + 1}\n${i}\n\n`
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: dir, env: gitEnv, input: stream })
  git(dir, 'checkout', '-q', '-f', 'main')
  return dir
}

// A history of `n` commits on `lanes` branches b0 … that grow side by side
// (one commit each in turn, so every branch holds a lane of the graph all the
// way down), b0 merging another branch's tip every 40 commits; written by git
// fast-import, b0 checked out.
export function wideRepo(dir, n, lanes) {
  fs.mkdirSync(dir, { recursive: true })
  git(dir, 'init', '-q', '-b', 'b0')
  const t0 = Date.parse(IDENTITY.date) / 1000
  const tips = new Array(lanes).fill(0)
  let stream = ''
  for (let i = 1; i <= n; i++) {
    const b = (i - 1) % lanes
    const msg = `commit ${i} on b${b}\n`
    stream += `commit refs/heads/b${b}\nmark :${i}\ncommitter ${IDENTITY.name} <${IDENTITY.email}> ${t0 + i * 60} +0000\ndata ${Buffer.byteLength(msg)}\n${msg}`
    if (tips[b]) stream += `from :${tips[b]}\n`
    else if (i > 1) stream += `from :1\n`
    if (b === 0 && i % 40 === 1 && i > lanes) stream += `merge :${tips[1 + (i % (lanes - 1))]}\n`
    stream += `M 644 inline f${b}\ndata ${String(i).length + 1}\n${i}\n\n`
    tips[b] = i
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: dir, env: gitEnv, input: stream })
  git(dir, 'checkout', '-q', '-f', 'b0')
  return dir
}
