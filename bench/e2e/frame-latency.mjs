// Frame to screen on the training screen, run by hand (not in CI): the simulator stamps every live
// sample with the wall clock just before writing it (`sentAt`), the console (VELMORK_FRAME_PROBE=1)
// passes the stamp on behind the trajectory points that frame brought, and the page notes when it
// applied them and when it drew them, on the same clock. A visitor's set with the trajectory shown
// and the member pulling without end, in headless Chromium at 1080x1920 through the browser
// backend.
//
//   node bench/e2e/frame-latency.mjs [--rate 200] [--seconds 10] [--warm-up 2] [--long-set 300]
//
// Prints, for moving frames: frame -> applied and frame -> drawn (p50, p99, max), frames handled
// against frames the simulator sent, and whether the live-data store kept every moving sample
// (compared with "Track Compare", which draws every stored point); with SLOWEST=1 in the
// environment also the 30 slowest frames and when in the window they were sent (a stall shows as
// a run of frames whose lag falls by the frame interval); with TRACE=file.json a Chromium trace of
// the window (saved to the file) and the tasks over 25 ms on any of the browser's threads, with
// what took the time inside them. With --long-set N it then
// drives N repetitions quickly and measures the page's cost per frame (renderer CPU per frame, at
// repetition 1 and after N) and its JS heap after a garbage collection. Needs the Debug tree in
// build/ (console, simulator, local cloud) and tests/e2e/node_modules; VELMORK_PROGRAM,
// VELMORK_MACHINE_SIM and VELMORK_CLOUD_DEV name other builds of the three.
import { writeFileSync } from 'node:fs'
import { cpus, loadavg } from 'node:os'
import { launchBrowser, startConsole } from '../../tests/e2e/console.mjs'
import { press, startCloudDev, startMachineSim, waitUntil } from '../../tests/e2e/peers.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`)
  return at > 0 ? Number(process.argv[at + 1]) : fallback
}
const rate = option('rate', 200)
const seconds = option('seconds', 10)
const longSet = option('long-set', 0)
// How long the member pulls before the measured window: the first seconds of the first set after
// the page opened include the browser compiling the page's hot code.
const warmUp = option('warm-up', 2)

const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN)
const ms = (value) => `${value.toFixed(2)} ms`
function summary(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return `p50 ${ms(quantile(sorted, 0.5))}, p99 ${ms(quantile(sorted, 0.99))}, max ${ms(sorted.at(-1) ?? NaN)} (${sorted.length} frames)`
}

async function startTrace(cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.frame', 'blink', 'cc', 'gpu', 'viz', 'v8.execute', 'benchmark'] },
  })
  return {
    async stop(file) {
      await cdp.send('Tracing.end')
      const { stream } = await done
      let text = ''
      for (;;) {
        const chunk = await cdp.send('IO.read', { handle: stream, size: 1 << 20 })
        text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data
        if (chunk.eof) break
      }
      await cdp.send('IO.close', { handle: stream })
      writeFileSync(file, text)
      const parsed = JSON.parse(text)
      const events = parsed.traceEvents ?? parsed
      const threads = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [`${e.pid}:${e.tid}`, e.args.name]))
      const complete = events.filter((e) => e.ph === 'X' && e.dur)
      const t0 = complete.reduce((min, e) => Math.min(min, e.ts), Infinity)
      // A task is one of the scheduler's (the main and compositor threads') or the thread pool's.
      const long = complete.filter((e) => e.dur > 25000 && (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'ThreadPool_RunTask'))
      for (const task of long.sort((a, b) => a.ts - b.ts)) {
        const key = `${task.pid}:${task.tid}`
        const inside = complete.filter((e) => `${e.pid}:${e.tid}` === key && e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && e.dur > 2000)
        const parts = inside.sort((a, b) => b.dur - a.dur).slice(0, 10).map((e) => `${e.name} ${(e.dur / 1000).toFixed(1)}`).join(', ')
        const posted = task.args?.src_func ? ` posted by ${task.args.src_file?.split('/').pop()} ${task.args.src_func}` : ''
        console.log(`  task at ${((task.ts - t0) / 1000).toFixed(0)} ms on ${threads.get(key) ?? key}: ${(task.dur / 1000).toFixed(1)} ms${posted} [${parts}]`)
      }
    },
  }
}

const machine = await startMachineSim()
const cloud = await startCloudDev()
const console_ = await startConsole({ VELMORK_MACHINE_URL: machine.url, VELMORK_CLOUD_BASE: cloud.base, VELMORK_FRAME_PROBE: '1' })
const browser = await launchBrowser()
const load = []
const loadTimer = setInterval(() => load.push(loadavg()[0]), 1000)
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } })
  await page.goto(console_.url)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  await press(page, page.getByRole('button', { name: '访客登陆' }))
  await page.waitForSelector('.stack[data-top-route="pages/home/index"]')
  await machine.control('member?mode=manual')
  await machine.control(`rate?hz=${rate}`)
  await machine.waitForConsole()
  await page.locator('.card[data-front="true"] .start').click()
  await page.waitForSelector('.stack[data-top-route="pages/training/index"]')
  await press(page, page.locator('[data-action="handledToggle"]'))
  await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')

  // Warm up, then measure a clean window.
  const movingBefore = (await machine.control('state')).movingSent
  await machine.control('stamp?on=1')
  await machine.control('pull?count=0')
  await page.waitForTimeout(warmUp * 1000)
  await page.evaluate(() => { window.velmorkProbes = [] })
  const sentStart = (await machine.control('state')).movingSent
  const cpuStart = await cdp.send('Performance.getMetrics')
  const trace = process.env.TRACE ? await startTrace(cdp) : null
  await page.waitForTimeout(seconds * 1000)
  if (trace) await trace.stop(process.env.TRACE)
  if (process.env.PROFILE) {
    // Where the renderer's main thread spends the time: the functions with the most self time.
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.start')
    await page.waitForTimeout(3000)
    const { profile } = await cdp.send('Profiler.stop')
    const self = new Map()
    const dt = new Map()
    profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)))
    for (const node of profile.nodes) {
      const key = `${node.callFrame.functionName || '(anonymous)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber}`
      self.set(key, (self.get(key) ?? 0) + (dt.get(node.id) ?? 0))
    }
    const total = [...self.values()].reduce((a, b) => a + b, 0)
    for (const [key, us] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
      console.log(`${(100 * us / total).toFixed(1).padStart(5)} % ${key}`)
    }
  }
  const sentEnd = (await machine.control('state')).movingSent
  const cpuEnd = await cdp.send('Performance.getMetrics')
  const probes = (await page.evaluate(() => window.velmorkProbes.splice(0))).filter((p) => p.moving)
  await machine.control('pause')

  const metric = (set, name) => set.metrics.find((m) => m.name === name)?.value ?? 0
  const taskSeconds = metric(cpuEnd, 'TaskDuration') - metric(cpuStart, 'TaskDuration')
  const applied = probes.map((p) => p.applied - p.sentAt)
  const drawn = probes.map((p) => p.drawn - p.sentAt)
  const half = Math.floor(probes.length / 2)
  console.log(`rate ${rate} Hz, ${seconds} s measured after ${warmUp} s of pulling, ${cpus().length} cores, load average ${Math.min(...load).toFixed(1)}-${Math.max(...load).toFixed(1)}`)
  console.log(`frame -> applied: ${summary(applied)}`)
  console.log(`  first half p99 ${ms(quantile([...applied.slice(0, half)].sort((a, b) => a - b), 0.99))}, second half p99 ${ms(quantile([...applied.slice(half)].sort((a, b) => a - b), 0.99))}`)
  console.log(`frame -> drawn:   ${summary(drawn)}`)
  if (process.env.SLOWEST) {
    const t0 = probes[0]?.sentAt ?? 0
    const slow = probes.map((p, i) => ({ i, at: p.sentAt - t0, lag: p.applied - p.sentAt })).sort((a, b) => b.lag - a.lag).slice(0, 30)
    for (const s of slow.sort((a, b) => a.at - b.at)) console.log(`  slow: at ${s.at.toFixed(0)} ms lag ${s.lag.toFixed(1)} ms`)
  }
  // What each chart's draws cost (the host keeps its last 50): a draw holds up every message
  // that arrives meanwhile.
  for (const chart of ['trajectory-chart', 'repetition-bars']) {
    const draws = await page.getByTestId(chart).evaluate((element) => element.velmorkChart?.draws() ?? []).catch(() => [])
    if (draws.length) console.log(`${chart} draws: ${summary(draws.map(([start, end]) => end - start)).replace('frames', 'draws')}`)
  }
  console.log(`moving frames sent ${sentEnd - sentStart}, noted by the page ${probes.length}`)
  console.log(`renderer main thread busy ${(100 * taskSeconds / seconds).toFixed(1)} % (${((taskSeconds * 1e6) / Math.max(1, probes.length)).toFixed(0)} µs per frame)`)

  // Every moving sample of the set is in the store: the comparison draws them all.
  await page.waitForTimeout(500)
  const sent = (await machine.control('state')).movingSent - movingBefore
  await page.getByTestId('track-compare').click()
  await page.getByTestId('track-compare').and(page.locator('.on')).waitFor()
  const stored = await waitUntil(async () => {
    const total = await page.getByTestId('trajectory-chart').evaluate((element) =>
      element.velmorkChart.model().series.reduce((sum, s) => sum + (s.data?.length ?? 0), 0))
    return total >= sent ? total : (await page.waitForTimeout(200), false)
  }, 'every point in the comparison', 5000).catch(async () =>
    page.getByTestId('trajectory-chart').evaluate((element) =>
      element.velmorkChart.model().series.reduce((sum, s) => sum + (s.data?.length ?? 0), 0)))
  console.log(`moving samples sent in the set ${sent}, points in the store's comparison ${stored}${stored === sent ? ' (none lost)' : ''}`)

  if (longSet > 0) {
    const perFrame = async (label) => {
      await machine.control('tempo?factor=1')
      await machine.control('pull?count=0')
      await page.waitForTimeout(1000)
      await page.evaluate(() => { window.velmorkProbes = [] })
      const a = await cdp.send('Performance.getMetrics')
      await page.waitForTimeout(5000)
      const b = await cdp.send('Performance.getMetrics')
      const frames = (await page.evaluate(() => window.velmorkProbes.splice(0))).filter((p) => p.moving).length
      await machine.control('pause')
      const task = metric(b, 'TaskDuration') - metric(a, 'TaskDuration')
      const script = metric(b, 'ScriptDuration') - metric(a, 'ScriptDuration')
      const bars = await page.getByTestId('repetition-bars').evaluate((element) => element.velmorkChart.draws().slice(-3).map(([start, end]) => (end - start).toFixed(1)))
      console.log(`${label}: ${((task * 1e6) / frames).toFixed(0)} µs of renderer main thread per frame (script ${((script * 1e6) / frames).toFixed(0)} µs), ${frames} frames; the repetition chart's last draws ${bars.join(', ')} ms`)
    }
    const count = Number(await page.locator('.screen.training').getAttribute('data-count'))
    await perFrame(`at repetition ${count + 1}`)
    await machine.control('tempo?factor=40')
    // The set is the simulator's to count: once it has pulled them all, the page must show its
    // last repetition's number.
    const before = (await machine.control('state')).repetitions
    await machine.control(`pull?count=${longSet}`)
    await waitUntil(async () => (await machine.control('state')).repetitions >= before + longSet ||
      (await page.waitForTimeout(1000), false), `${longSet} simulated repetitions`, 600_000)
    const target = (await machine.control('state')).countPlan
    await page.locator(`.screen.training[data-count="${target}"]`).waitFor({ timeout: 30_000 }).catch(async (e) => {
      const shown = await page.locator('.screen.training').getAttribute('data-count')
      throw new Error(`the page shows ${shown} repetitions, the simulator's last is ${target} (${e.message.split('\n')[0]})`)
    })
    await perFrame(`after ${target} repetitions`)
    await cdp.send('HeapProfiler.collectGarbage')
    const heap = await cdp.send('Runtime.getHeapUsage')
    console.log(`JS heap after the set (after a collection): ${(heap.usedSize / 1048576).toFixed(1)} MiB used of ${(heap.totalSize / 1048576).toFixed(1)} MiB`)
  }
} catch (e) {
  console.error(`failed: ${e.message}\n--- console log (last lines) ---\n${console_.log().split('\n').slice(-30).join('\n')}`)
  process.exitCode = 1
} finally {
  clearInterval(loadTimer)
  await browser.close()
  await console_.stop()
  await machine.stop()
  await cloud.stop()
}
