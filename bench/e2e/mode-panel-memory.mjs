// The renderer's memory over many showings of the mode panel, run by hand (not in CI): a visitor
// on the home screen switches between the history panel and the mode panel (whose eight cards
// show a picture each, 1.9 MiB once decoded) again and again, in headless Chromium at 1080x1920
// through the browser backend. After a warm-up it samples the anonymous and the shared memory of
// Chromium's renderer processes (RssAnon and RssShmem of /proc/<pid>/status) every `--every`
// showings and prints them, then the growth per 100 showings and per hour at the pace of the run
// (a least-squares line through the samples, so one collection more or less does not decide), and
// per hour over the second half of the run alone.
//
//   node bench/e2e/mode-panel-memory.mjs [--showings 400] [--every 50] [--warm-up 20]
//
// Needs the Debug tree in build/ (console, simulator, local cloud) and tests/e2e/node_modules;
// VELMORK_PROGRAM, VELMORK_MACHINE_SIM and VELMORK_CLOUD_DEV name other builds of the three.
import { readFileSync, readdirSync } from 'node:fs'
import { launchBrowser, startConsole } from '../../tests/e2e/console.mjs'
import { press, startCloudDev, startMachineSim, waitUntil } from '../../tests/e2e/peers.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at > 0 ? Number(process.argv[at + 1]) : fallback
}
const showings = option('showings', 400)
const every = option('every', 50)
const warmUp = option('warm-up', 20)

function parentOf(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1])
  } catch {
    return 0
  }
}

// Renderers of the Chromium this script started (other browsers on the machine are not ours).
function rendererPids() {
  const pids = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8')
      if (!cmdline.includes('--type=renderer')) continue
      let ancestor = Number(name)
      while (ancestor > 1 && ancestor !== process.pid) ancestor = parentOf(ancestor)
      if (ancestor === process.pid) pids.push(Number(name))
    } catch {}
  }
  return pids
}

// KiB of each kind, summed over the renderers.
function rendererMemory() {
  const total = { anon: 0, shmem: 0 }
  for (const pid of rendererPids()) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8')
      total.anon += Number(status.match(/RssAnon:\s+(\d+)/)?.[1] ?? 0)
      total.shmem += Number(status.match(/RssShmem:\s+(\d+)/)?.[1] ?? 0)
    } catch {}
  }
  return total
}

const mib = (kib) => (kib / 1024).toFixed(1)

// Slope of the least-squares line through (x, y).
function slope(points) {
  const n = points.length
  const mx = points.reduce((s, p) => s + p.x, 0) / n
  const my = points.reduce((s, p) => s + p.y, 0) / n
  const sxy = points.reduce((s, p) => s + (p.x - mx) * (p.y - my), 0)
  const sxx = points.reduce((s, p) => s + (p.x - mx) ** 2, 0)
  return sxx ? sxy / sxx : 0
}

const machine = await startMachineSim()
const cloud = await startCloudDev()
const console_ = await startConsole({ VELMORK_MACHINE_URL: machine.url, VELMORK_CLOUD_BASE: cloud.base })
const browser = await launchBrowser()
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } })
  await page.goto(console_.url)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  await press(page, page.getByRole('button', { name: '访客登陆' }))
  await page.waitForSelector('.stack[data-top-route="pages/home/index"]')
  const pictures = page.locator('.screen.home .card img.picture')
  const picturesShown = () =>
    pictures.evaluateAll((all) => all.length === 8 && all.every((p) => p.isConnected && p.complete && p.naturalWidth > 0))
  const panel = async (index) => {
    await page.getByRole('button', { name: 'menu' }).click()
    await page.getByTestId('panel-menu').locator('.panel-entry').nth(index).click()
    await page.locator(`.screen.home[data-panel="${index}"]`).waitFor()
  }
  // One showing: away to the history panel, back to the modes, and their pictures drawn.
  const show = async () => {
    await panel(1)
    await panel(0)
    await waitUntil(picturesShown, 'the mode pictures shown')
    // Two display frames, so that what the pictures cost to draw is spent before the next sample.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  }

  await waitUntil(picturesShown, 'the mode pictures shown')
  for (let i = 0; i < warmUp; i++) await show()
  const started = Date.now()
  const samples = [{ showings: 0, seconds: 0, ...rendererMemory() }]
  console.log('showings  seconds  renderer anon MiB  renderer shmem MiB')
  const line = (s) =>
    console.log(`${String(s.showings).padStart(8)}  ${String(s.seconds.toFixed(0)).padStart(7)}  ` +
      `${mib(s.anon).padStart(17)}  ${mib(s.shmem).padStart(18)}`)
  line(samples[0])
  for (let done = 1; done <= showings; done++) {
    await show()
    if (done % every === 0 || done === showings) {
      const sample = { showings: done, seconds: (Date.now() - started) / 1000, ...rendererMemory() }
      samples.push(sample)
      line(sample)
    }
  }
  const last = samples.at(-1)
  const perShowing = (kind) => slope(samples.map((s) => ({ x: s.showings, y: s[kind] })))
  const perSecond = (kind) => slope(samples.map((s) => ({ x: s.seconds, y: s[kind] })))
  console.log(`${showings} showings in ${last.seconds.toFixed(0)} s (${(showings / last.seconds * 60).toFixed(1)} a minute)`)
  // The second half alone: what the renderer still takes once its caches have filled.
  const late = samples.slice(Math.floor(samples.length / 2))
  const lateSlope = (kind) => slope(late.map((s) => ({ x: s.seconds, y: s[kind] })))
  for (const kind of ['anon', 'shmem']) {
    console.log(`renderer ${kind}: ${mib(last[kind] - samples[0][kind])} MiB over the run, ` +
      `${mib(perShowing(kind) * 100)} MiB per 100 showings, ${mib(perSecond(kind) * 3600)} MiB an hour at this pace; ` +
      `second half ${mib(lateSlope(kind) * 3600)} MiB an hour`)
  }
} finally {
  await browser.close()
  await console_.stop()
  await machine.stop()
  await cloud.stop()
}
