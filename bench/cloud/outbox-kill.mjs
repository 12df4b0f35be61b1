// Kills the console's upload path (outbox_kill_worker: real local state, outbox and HTTP client)
// with SIGKILL at random moments while it uploads plan closes to velmork-cloud-dev, restarts it
// on the same state folder, and at the end lets one run drain the outbox. Then counts, from the
// cloud's /control/requests, how many closes reached the cloud more than once and how many that
// were kept never did.
//   node bench/cloud/outbox-kill.mjs [build-dir] [rounds] [closes-per-round]
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

const build = resolve(process.argv[2] ?? 'build')
const rounds = Number(process.argv[3] ?? 50)
const perRound = Number(process.argv[4] ?? 4)
const cloudDev = join(build, 'tools/cloud-dev/velmork-cloud-dev')
const worker = join(build, 'bench/cloud/outbox_kill_worker')
const folder = mkdtempSync(join(tmpdir(), 'velmork-outbox-kill-'))

const cloud = spawn(cloudDev, ['--port', '0', '--db', join(folder, 'cloud.db')], { stdio: ['ignore', 'pipe', 'ignore'] })
const base = await new Promise((done, fail) => {
  let text = ''
  cloud.stdout.on('data', (chunk) => {
    text += chunk
    const found = text.match(/http:\/\/127\.0\.0\.1:\d+/)
    if (found) done(found[0])
  })
  cloud.on('exit', () => fail(new Error('velmork-cloud-dev ended')))
})
cloud.stdout.resume()

async function post(path, body) {
  const reply = await fetch(base + path, {
    method: 'POST', headers: { 'content-type': 'application/json', 'x-tambrel-token': body.token ?? '' },
    body: JSON.stringify(body)
  })
  return reply.json()
}

// Member 27 signs in as on the phone; its first plan is the one closed again and again.
const scanId = (await post('/api/fitness/generate/scan/id', {})).data.scanId
await post('/phone/confirm', { scanId, userId: 27 })
const token = (await post('/api/fitness/query/login/info', { scanId })).data.token
const plan = Number(execFileSync('sqlite3', [join(folder, 'cloud.db'), 'SELECT MIN(plan_id) FROM plans WHERE user_id = 27']).toString().trim())

const arrivals = new Map()
const kept = new Set()
async function collect() {
  const requests = (await (await fetch(base + '/control/requests')).json()).data
  await fetch(base + '/control/requests', { method: 'DELETE' })
  for (const request of requests) {
    if (request.path !== '/TrainingAction/close') continue
    const seq = JSON.parse(request.body).tableData[0].seq
    arrivals.set(seq, (arrivals.get(seq) ?? 0) + 1)
  }
}

function run(first, count, killAfterMs) {
  return new Promise((done) => {
    const child = spawn(worker, ['--cloud', base, '--state', join(folder, 'state'), '--member', '27', '--token', token,
      '--plan', String(plan), '--first', String(first), '--count', String(count)], { stdio: ['ignore', 'pipe', 'ignore'] })
    let text = ''
    child.stdout.on('data', (chunk) => { text += chunk })
    const timer = killAfterMs === null ? null : setTimeout(() => child.kill('SIGKILL'), killAfterMs)
    child.on('exit', (code, signal) => {
      if (timer) clearTimeout(timer)
      for (const line of text.split('\n')) if (line.startsWith('kept ')) kept.add(Number(line.slice(5)))
      done(signal ?? code)
    })
  })
}

let kills = 0
for (let round = 0; round < rounds; ++round) {
  const ending = await run(round * perRound, perRound, 5 + Math.floor(Math.random() * 60))
  if (ending === 'SIGKILL') ++kills
  await collect()
}
await run(0, 0, null)  // drains what the last kills left
await collect()
cloud.kill('SIGTERM')
rmSync(folder, { recursive: true, force: true })

let duplicates = 0
let twice = 0
for (const times of arrivals.values()) {
  duplicates += times - 1
  if (times > 1) ++twice
}
const lost = [...kept].filter((seq) => !arrivals.has(seq)).length
console.log(JSON.stringify({ rounds, kills, kept: kept.size, arrived: arrivals.size, closesArrivedTwiceOrMore: twice,
  extraCopies: duplicates, keptButLost: lost }))
