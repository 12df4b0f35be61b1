// Process figures of the whole console, by hand (not in CI): CPU time per machine frame on the
// training screen with a set under way, and the anonymous memory of the console process and of
// its web process, side by side with the floor of the window stack (bench/host/webkit_floor).
//
//   cmake --build build-release --target velmork velmork-machine-sim velmork-cloud-dev webkit_floor x_tap
//   xvfb-run -a -s "-screen 0 1080x1920x24" node bench/process-figures.mjs [options]
//
//   --build DIR       the optimised tree (default build-release)
//   --backend B       webkit, browser or both (default both; webkit needs a display)
//   --rate HZ         the simulator's stream rate while measured (default 2000)
//   --tempo F         the simulated member's speed (default 10: at 2000 Hz a repetition carries
//                     as many samples as at 200 Hz in real time, and 300 take about 2 minutes)
//   --seconds N       the CPU window on the training screen (default 20)
//   --reps N          repetitions of the long set (default 300; 0 skips it)
//   --every N         note the anonymous memory every N repetitions of the set (default 50): the
//                     growth, not only its end
//   --smaps DIR       also keep each process's anonymous memory by mapping (heap, JIT, GL buffers,
//                     named ranges) at home, at the set's start and at its end: DIR/<backend>-<point>.txt,
//                     and the unnamed ranges one by one beside it (...-unnamed.txt)
//   --trim            after the set, have the C allocator of the console and of its web process
//                     give back what it keeps (malloc_trim, by bench/host/trim_on_request
//                     preloaded into the console) and read their memory again: how much of it is
//                     freed memory, not live
//   --perf FILE       also sample the console with perf for 10 s after each CPU window on the
//                     training screen; the reports go to FILE-<backend>[-after-set].txt
//
// The browser backend is driven in Debian's Chromium; the window is tapped with bench/host/x_tap
// at the places the same page has in Chromium at the window's size (1080 x 1920).
import { execFile, spawn } from 'node:child_process'
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir, loadavg } from 'node:os'
import { join, resolve } from 'node:path'
import { promisify } from 'node:util'
import { parseArgs } from 'node:util'
import { launchBrowser, stopChild } from '../tests/e2e/console.mjs'

const { values: options } = parseArgs({
  options: {
    build: { type: 'string', default: 'build-release' },
    backend: { type: 'string', default: 'both' },
    rate: { type: 'string', default: '2000' },
    tempo: { type: 'string', default: '10' },
    seconds: { type: 'string', default: '20' },
    reps: { type: 'string', default: '300' },
    every: { type: 'string', default: '50' },
    perf: { type: 'string' },
    smaps: { type: 'string' },
    trim: { type: 'boolean', default: false },
  },
})
const root = resolve(import.meta.dirname, '..')
const build = resolve(root, options.build)
const program = (path) => join(build, path)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const MiB = 1024 * 1024
const trimFolder = mkdtempSync(join(tmpdir(), 'velmork-trim-'))
const ticksPerSecond = 100 // USER_HZ on Linux

// ---- processes ------------------------------------------------------------------------------

async function startProgram(name, path, args, env, ready) {
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
  let log = ''
  child.stderr.on('data', (chunk) => (log += chunk))
  const match = await new Promise((resolveMatch, reject) => {
    let output = ''
    const timer = setTimeout(() => reject(new Error(`${name} said nothing in 20 s:\n${log}`)), 20_000)
    child.stdout.on('data', (chunk) => {
      output += chunk
      const found = output.match(ready)
      if (found) {
        clearTimeout(timer)
        resolveMatch(found)
      }
    })
    child.on('exit', (code) => reject(new Error(`${name} ended (${code}):\n${log}`)))
  })
  return { child, match, log: () => log, stop: () => stopChild(child) }
}

function childrenOf(pid) {
  const found = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      const comm = stat.slice(stat.indexOf('(') + 1, close)
      const parent = Number(stat.slice(close + 2).split(' ')[1])
      if (parent === pid) found.push({ pid: Number(name), comm })
    } catch {}
  }
  return found
}

function webProcessOf(pid) {
  return childrenOf(pid).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid
}

// Anonymous memory and private dirty pages, in bytes.
function memoryOf(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? NaN) * 1024
  return { anonymous: field('Anonymous'), privateDirty: field('Private_Dirty'), rss: field('Rss') }
}

// Anonymous memory summed by what the mapping is (its file or [name]; unnamed ranges by size
// class), largest first: where a process's memory went, not only how much.
function anonymousByMapping(pid) {
  const sums = new Map()
  let name = ''
  let size = 0
  for (const row of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = row.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/)
    if (head) {
      name = head[1]
      continue
    }
    if (row.startsWith('Size:')) size = Number(row.match(/(\d+)/)[1])
    const anon = row.match(/^Anonymous:\s+(\d+) kB/)
    if (!anon || anon[1] === '0') continue
    const key = name || `unnamed ${size >= 65536 ? '>=64M' : size >= 1024 ? '1M-64M' : '<1M'}`
    sums.set(key, (sums.get(key) ?? 0) + Number(anon[1]))
  }
  return [...sums].sort((a, b) => b[1] - a[1]).map(([key, kB]) => `${(kB / 1024).toFixed(1).padStart(8)} MiB  ${key}`).join('\n')
}

// The unnamed ranges one by one (address, size, anonymous kB), largest first: what sort of
// blocks a growth is made of (a picture's buffer, an allocator's arena).
function unnamedMappings(pid) {
  const rows = []
  let current = null
  for (const row of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = row.match(/^([0-9a-f]+)-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/)
    if (head) {
      current = head[2] ? null : { at: head[1], size: 0, anon: 0 }
      if (current) rows.push(current)
      continue
    }
    if (!current) continue
    if (row.startsWith('Size:')) current.size = Number(row.match(/(\d+)/)[1])
    const anon = row.match(/^Anonymous:\s+(\d+) kB/)
    if (anon) current.anon = Number(anon[1])
  }
  return rows.filter((r) => r.anon > 0).sort((a, b) => b.anon - a.anon)
    .map((r) => `${String(r.anon).padStart(8)} kB of ${String(r.size).padStart(8)} kB  ${r.at}`).join('\n')
}

function keepMappings(label, pids) {
  if (!options.smaps) return
  mkdirSync(options.smaps, { recursive: true })
  for (const [who, pid] of Object.entries(pids)) {
    if (!pid) continue
    writeFileSync(join(options.smaps, `${label}-${who}.txt`), anonymousByMapping(pid) + '\n')
    writeFileSync(join(options.smaps, `${label}-${who}-unnamed.txt`), unnamedMappings(pid) + '\n')
  }
}

// A quiet page's memory still moves by tens of megabytes as its collector and allocator come
// and go: the median of one reading a second.
async function settledMemory(pid, seconds = 10) {
  const readings = []
  for (let i = 0; i < seconds; i++) {
    readings.push(memoryOf(pid))
    await sleep(1000)
  }
  readings.sort((a, b) => a.anonymous - b.anonymous)
  return readings[Math.floor(readings.length / 2)]
}

function cpuSecondsOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond
}

// How often the process's threads were put to sleep and woken (waiting for work) or preempted,
// summed over its threads: on a virtual machine a wake costs as much as a frame's parsing.
function contextSwitchesOf(pid) {
  let sum = 0
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8')
      for (const name of ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']) sum += Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0)
    } catch { /* the thread ended meanwhile */ }
  }
  return sum
}

// ---- peers ----------------------------------------------------------------------------------

async function startMachine() {
  const peer = await startProgram('velmork-machine-sim', program('tools/machine-sim/velmork-machine-sim'),
    ['--port', '0', '--control-port', '0', '--rate', '50', '--tempo', options.tempo],
    {}, /machine (ws:\/\/\S+) control (http:\/\/\S+\/control\/)/)
  const [, url, controlBase] = peer.match
  const control = async (command) => {
    const reply = await (await fetch(controlBase + command)).json()
    if (reply.ok !== true) throw new Error(`control ${command}: ${JSON.stringify(reply)}`)
    return reply
  }
  return { ...peer, url, control }
}

async function startCloud(folder) {
  const peer = await startProgram('velmork-cloud-dev', program('tools/cloud-dev/velmork-cloud-dev'),
    ['--port', '0', '--db', join(folder, 'cloud.db')], {}, /listening on (http:\/\/127\.0\.0\.1:\d+)/)
  return { ...peer, base: peer.match[1] }
}

async function until(check, what, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

// ---- the console in either backend ------------------------------------------------------------

async function startConsole(backend, peers, state) {
  const env = {
    VELMORK_STATE_DIR: state,
    VELMORK_MACHINE_URL: peers.machine.url,
    VELMORK_CLOUD_BASE: peers.cloud.base,
    VELMORK_ERROR_DSN: '',
    NO_AT_BRIDGE: '1',
  }
  if (backend === 'browser') {
    return startProgram('velmork', program('src/main/velmork'), [], { ...env, VELMORK_UI: 'browser', VELMORK_UI_PORT: '0' },
      /open (http:\/\/[0-9a-f]{16}\.localhost:\d+\/\?token=\w+)/)
  }
  // HEAPTRACK=pipe records the console's heap with heaptrack's preload library into that pipe
  // (read it with heaptrack_interpret): what the window's side of the process keeps. With --trim
  // as well, both libraries are preloaded.
  const preload = []
  if (options.trim) {
    preload.push(program('bench/host/trim_on_request.so'))
    env.VELMORK_TRIM_DIR = trimFolder
  }
  if (process.env.HEAPTRACK) {
    preload.push('/usr/lib/heaptrack/libheaptrack_preload.so')
    env.DUMP_HEAPTRACK_OUTPUT = process.env.HEAPTRACK
  }
  if (preload.length) env.LD_PRELOAD = preload.join(':')
  const child = spawn(program('src/main/velmork'), [], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] })
  let log = ''
  child.stderr.on('data', (chunk) => (log += chunk))
  // CONSOLE_LOG=file keeps what the console and its web process wrote (e.g. JSC_logGC=1).
  if (process.env.CONSOLE_LOG) child.stderr.pipe(createWriteStream(process.env.CONSOLE_LOG))
  await until(() => webProcessOf(child.pid), 'the console\'s web process')
  return { child, log: () => log, stop: () => stopChild(child) }
}

// The page in Chromium gives the places to tap in the window: same page, same size.
async function openInChromium(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } })
  await page.goto(url)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  return page
}

async function centre(locator) {
  const box = await locator.boundingBox()
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)]
}

const tap = ([x, y]) => promisify(execFile)(program('bench/host/x_tap'), [String(x), String(y)])

// ---- measurements ---------------------------------------------------------------------------

// The console's CPU per frame; with `web`, also its web process's (painting and the page's
// script), which the console's figure does not include.
async function cpuPerFrame(pid, machine, seconds, web) {
  const frames0 = (await machine.control('state')).framesSent
  const cpu0 = cpuSecondsOf(pid)
  const webCpu0 = web ? cpuSecondsOf(web) : 0
  const switches0 = contextSwitchesOf(pid)
  const t0 = Date.now()
  await sleep(seconds * 1000)
  const frames = (await machine.control('state')).framesSent - frames0
  const cpu = cpuSecondsOf(pid) - cpu0
  const wall = (Date.now() - t0) / 1000
  const webPerFrameUs = web ? ((cpuSecondsOf(web) - webCpu0) / frames) * 1e6 : undefined
  return { frames, cpu, wall, perFrameUs: (cpu / frames) * 1e6, webPerFrameUs, switchesPerSecond: (contextSwitchesOf(pid) - switches0) / wall }
}

async function profile(pid, file) {
  const data = `${file}.data`
  // The optimised build keeps no frame pointers: stacks are unwound from DWARF.
  await promisify(execFile)('perf', ['record', '-e', 'cpu-clock', '-F', process.env.PERF_HZ ?? '500', '--call-graph', 'dwarf,16384', '-p', String(pid),
    '-o', data, '--', 'sleep', '10'])
  // What each function costs with all it calls (children), then what each costs itself.
  const report = (extra) => promisify(execFile)('perf', ['report', '-i', data, '--stdio', '--sort', 'symbol', '-g', 'none',
    '--percent-limit', '1', ...extra], { maxBuffer: 256 * MiB }).then((r) => r.stdout)
  const stdout = (await report(['--children'])) + (await report(['--no-children']))
  writeFileSync(`${file}.txt`, stdout)
  return `${file}.txt`
}

const fmt = (bytes) => (bytes / MiB).toFixed(1)

async function floorFigures() {
  const floor = await startProgram('webkit_floor', program('bench/host/webkit_floor'), [], { NO_AT_BRIDGE: '1' }, /shown/)
  try {
    await sleep(5000)
    const web = webProcessOf(floor.child.pid)
    const [process_, web_] = await Promise.all([settledMemory(floor.child.pid), settledMemory(web)])
    keepMappings('floor', { program: floor.child.pid, web })
    return { process: process_, web: web_ }
  } finally {
    await floor.stop()
  }
}

async function measureBackend(backend, peers, browser, places) {
  const state = mkdtempSync(join(tmpdir(), 'velmork-figures-'))
  const console_ = await startConsole(backend, peers, state)
  const pid = console_.child.pid
  const result = { backend }
  let page
  try {
    await peers.machine.control('rate?hz=50')
    await peers.machine.control('member?mode=auto')
    if (backend === 'browser') {
      page = await openInChromium(browser, console_.match[1])
      places.visitor ??= await centre(page.getByRole('button', { name: '访客登陆' }))
      await page.getByRole('button', { name: '访客登陆' }).click()
      await page.waitForSelector('.stack[data-top-route="pages/home/index"]')
      places.start ??= await centre(page.getByRole('button', { name: '体能测试' }))
    } else {
      await sleep(4000) // the page loads and the login screen asks for its code
      await tap(places.visitor)
    }
    await until(async () => (await peers.machine.control('state')).connections > 0, 'the console connecting')
    // The home screen settles: pictures decoded, first views sent, the log of the start written.
    await sleep(8000)
    const [consoleHome, webHome] = await Promise.all([settledMemory(pid), backend === 'webkit' ? settledMemory(webProcessOf(pid)) : undefined])
    result.home = { console: consoleHome, web: webHome }
    keepMappings(`${backend}-home`, { console: pid, web: backend === 'webkit' ? webProcessOf(pid) : undefined })

    await peers.machine.control(`rate?hz=${options.rate}`)
    await sleep(2000)
    result.homeCpu = await cpuPerFrame(pid, peers.machine, Math.min(10, Number(options.seconds)), backend === 'webkit' ? webProcessOf(pid) : undefined)

    // The simulator may still run an earlier console's set: only this console's start counts.
    await peers.machine.control('traffic/clear')
    const startSent = async () => (await peers.machine.control('traffic')).messages.some((m) => m.text.includes('"startTraining"'))
    if (backend === 'browser') {
      await page.getByRole('button', { name: '体能测试' }).click()
    } else {
      // A tap the window was not ready for is repeated (the visitor's too, in case it was lost).
      for (let attempt = 0; attempt < 3 && !(await startSent()); attempt++) {
        if (attempt > 0) await tap(places.visitor).then(() => sleep(3000))
        await tap(places.start)
        await sleep(3000)
      }
    }
    await until(startSent, 'the console to start a set')
    await until(async () => (await peers.machine.control('state')).set === 'running', 'the set to start')
    const firstSteps = [{ repetitions: 0, console: memoryOf(pid).anonymous, web: backend === 'webkit' ? memoryOf(webProcessOf(pid)).anonymous : undefined }]
    await sleep(3000)
    keepMappings(`${backend}-set-start`, { console: pid, web: backend === 'webkit' ? webProcessOf(pid) : undefined })
    result.training = await cpuPerFrame(pid, peers.machine, Number(options.seconds), backend === 'webkit' ? webProcessOf(pid) : undefined)
    if (options.perf) result.profile = await profile(pid, `${options.perf}-${backend}`)

    const reps = Number(options.reps)
    if (reps > 0) {
      const peak = { console: memoryOf(pid), web: backend === 'webkit' ? memoryOf(webProcessOf(pid)) : undefined }
      const started = Date.now()
      const every = Math.max(1, Number(options.every))
      const steps = firstSteps
      for (;;) {
        const s = await peers.machine.control('state')
        const c = memoryOf(pid)
        if (c.anonymous > peak.console.anonymous) peak.console = c
        let w
        if (backend === 'webkit') {
          w = memoryOf(webProcessOf(pid))
          if (w.anonymous > peak.web.anonymous) peak.web = w
        }
        if (s.repetitions >= (steps.at(-1)?.repetitions ?? -every) + every) {
          steps.push({ repetitions: s.repetitions, console: c.anonymous, web: w?.anonymous })
        }
        if (s.repetitions >= reps) break
        if (Date.now() - started > 60 * 60 * 1000) throw new Error('the long set did not end within an hour')
        await sleep(1000)
      }
      const [consoleEnd, webEnd] = await Promise.all([settledMemory(pid), backend === 'webkit' ? settledMemory(webProcessOf(pid)) : undefined])
      result.set = { peak, end: { console: consoleEnd, web: webEnd }, steps }
      keepMappings(`${backend}-set-end`, { console: pid, web: backend === 'webkit' ? webProcessOf(pid) : undefined })
      result.setCpu = await cpuPerFrame(pid, peers.machine, Math.min(10, Number(options.seconds)), backend === 'webkit' ? webProcessOf(pid) : undefined)
      if (options.perf) result.setProfile = await profile(pid, `${options.perf}-${backend}-after-set`)
      if (options.trim) {
        const web = backend === 'webkit' ? webProcessOf(pid) : undefined
        const requests = [pid, web].filter(Boolean).map((p) => join(trimFolder, String(p)))
        for (const file of requests) writeFileSync(file, '')
        await until(() => requests.every((file) => !existsSync(file)), 'the allocators to be trimmed')
        const [consoleTrimmed, webTrimmed] = await Promise.all([settledMemory(pid, 5), web ? settledMemory(web, 5) : undefined])
        result.set.trimmed = { console: consoleTrimmed, web: webTrimmed }
      }
    }
  } finally {
    await page?.close()
    await console_.stop()
    rmSync(state, { recursive: true, force: true })
  }
  return result
}

// ---- run ------------------------------------------------------------------------------------

const folder = mkdtempSync(join(tmpdir(), 'velmork-figures-cloud-'))
const peers = { machine: await startMachine(), cloud: await startCloud(folder) }
const browser = await launchBrowser()
const places = {}
const backends = options.backend === 'both' ? ['browser', 'webkit'] : [options.backend]
if (backends[0] === 'webkit') backends.unshift('places')
const load = loadavg()
const results = []
let floor
try {
  if (backends.includes('webkit')) floor = await floorFigures()
  for (const backend of backends) {
    if (backend === 'places') {
      // Only the places to tap: a short browser run to the home screen.
      const saved = options.reps
      options.reps = '0'
      await measureBackend('browser', peers, browser, places).catch((e) => console.error(e.message))
      options.reps = saved
      continue
    }
    results.push(await measureBackend(backend, peers, browser, places))
  }
} finally {
  await browser.close()
  await peers.machine.stop()
  await peers.cloud.stop()
  rmSync(folder, { recursive: true, force: true })
  rmSync(trimFolder, { recursive: true, force: true })
}

const line = (label, m) => m && `${label}: anonymous ${fmt(m.anonymous)} MiB, private dirty ${fmt(m.privateDirty)} MiB, rss ${fmt(m.rss)} MiB`
console.log(`load average at the start ${load.map((l) => l.toFixed(1)).join(' ')}, at the end ${loadavg().map((l) => l.toFixed(1)).join(' ')}`)
if (floor) {
  console.log(line('floor web process', floor.web))
  console.log(line('floor program', floor.process))
}
for (const r of results) {
  console.log(`== ${r.backend} backend`)
  const cpu = (label, c) => c && console.log(`${label}: ${c.perFrameUs.toFixed(1)} µs CPU per frame (${c.frames} frames, ${c.cpu.toFixed(2)} s CPU in ${c.wall.toFixed(1)} s; ${c.switchesPerSecond.toFixed(0)} context switches a second${c.webPerFrameUs === undefined ? '' : `; web process ${c.webPerFrameUs.toFixed(1)} µs per frame`})`)
  cpu(`home screen at ${options.rate} Hz`, r.homeCpu)
  cpu(`training screen at ${options.rate} Hz`, r.training)
  cpu(`training screen after ${options.reps} repetitions`, r.setCpu)
  console.log(line('home: console process', r.home.console))
  if (r.home.web) console.log(line('home: web process', r.home.web))
  if (r.set) {
    console.log(line('set peak: console process', r.set.peak.console))
    if (r.set.peak.web) console.log(line('set peak: web process', r.set.peak.web))
    console.log(line('set end: console process', r.set.end.console))
    if (r.set.end.web) console.log(line('set end: web process', r.set.end.web))
    if (r.set.trimmed) console.log(line('set end, allocators trimmed: console process', r.set.trimmed.console))
    if (r.set.trimmed?.web) console.log(line('set end, allocators trimmed: web process', r.set.trimmed.web))
    console.log(`anonymous memory through the set (repetitions: console${r.set.steps[0]?.web !== undefined ? ' / web' : ''} MiB): ` +
      r.set.steps.map((s) => `${s.repetitions}: ${fmt(s.console)}${s.web !== undefined ? ` / ${fmt(s.web)}` : ''}`).join(', '))
  }
  if (r.profile) console.log(`profile: ${r.profile}`)
  if (r.setProfile) console.log(`profile after the set: ${r.setProfile}`)
}
