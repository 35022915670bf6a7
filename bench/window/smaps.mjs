// Where a process's resident memory is, from /proc/PID/smaps: anonymous
// (the brk heap, other anonymous mappings: the JavaScript engine's and the
// allocators' arenas), file-backed by file (libraries, fonts, ICU data),
// shared memory and the graphics device; all in MB.
import fs from 'node:fs'
import path from 'node:path'

const HEADER = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/

export function breakdown(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8')
  const sum = {
    total: 0,
    heap: 0,
    anon: 0,
    file: 0,
    shmem: 0,
    gpu: 0,
    stack: 0,
    privateDirty: 0,
  }
  const files = new Map()
  let name = null
  for (const line of text.split('\n')) {
    const h = HEADER.exec(line)
    if (h) {
      name = h[1]
      continue
    }
    if (line.startsWith('Private_Dirty:')) sum.privateDirty += Number(line.split(/\s+/)[1]) / 1024
    if (!line.startsWith('Rss:')) continue
    const mb = Number(line.split(/\s+/)[1]) / 1024
    sum.total += mb
    if (name === '[heap]') sum.heap += mb
    else if (name === '' || name.startsWith('[anon')) sum.anon += mb
    else if (name.startsWith('[stack')) sum.stack += mb
    else if (name.startsWith('/dev/dri') || /\/(libLLVM|libgallium|[a-z_]+_dri\.so|libGL|libEGL)/.test(name)) {
      sum.gpu += mb
      files.set(name, (files.get(name) ?? 0) + mb)
    } else if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.startsWith('/SYSV')) sum.shmem += mb
    else if (name.startsWith('/')) {
      sum.file += mb
      files.set(name, (files.get(name) ?? 0) + mb)
    } else sum.anon += mb
  }
  const top = [...files].sort((a, b) => b[1] - a[1]).slice(0, 6)
  return { ...sum, top: top.map(([f, mb]) => [path.basename(f), mb]) }
}

const f0 = (x) => x.toFixed(0)
export function breakdownText(b) {
  return (
    `${f0(b.total)} MB: anonymous ${f0(b.anon)} + brk heap ${f0(b.heap)} (private dirty ${f0(b.privateDirty)}), ` +
    `file-backed ${f0(b.file)}, shared memory ${f0(b.shmem)}, graphics libraries and device ${f0(b.gpu)}; ` +
    `largest files: ${b.top.map(([n, mb]) => `${n} ${mb.toFixed(1)}`).join(', ')}`
  )
}
