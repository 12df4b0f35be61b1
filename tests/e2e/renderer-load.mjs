// Measures what the page costs while the machine streams fast: the debug member (whose header
// shows the link panel) signed in on the home screen with the message monitor open, the machine
// at --rate 200, the page in headless Chromium through the browser backend. Prints the CPU share
// of one core used by Chromium's renderer processes over the measured seconds.
//
//   node tests/e2e/renderer-load.mjs [seconds]      (needs build/src/main/velmork and the peers)
import { readFileSync, readdirSync } from 'node:fs'
import { launchBrowser, startConsole } from './console.mjs'
import { confirmOnPhone, readQrCode, startCloudDev, startMachineSim } from './peers.mjs'

const seconds = Number(process.argv[2] ?? 10)
const ticks = 100 // USER_HZ on Linux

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

function cpuTicks(pids) {
  let total = 0
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
      total += Number(fields[11]) + Number(fields[12]) // utime, stime
    } catch {}
  }
  return total
}

const machine = await startMachineSim()
const cloud = await startCloudDev()
const console_ = await startConsole({ VELMORK_MACHINE_URL: machine.url, VELMORK_CLOUD_BASE: cloud.base, VELMORK_DEBUG_USER_ID: '45' })
const browser = await launchBrowser()
try {
  const page = await browser.newPage({ viewport: { width: 1080, height: 1920 } })
  // What the console sends the page while measured: view messages and their bytes.
  const traffic = { counting: false, views: 0, bytes: 0 }
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      if (!traffic.counting || !String(payload).includes('"console:view"')) return
      traffic.views++
      traffic.bytes += String(payload).length
    }),
  )
  await page.goto(console_.url)
  await page.locator('.frame[data-status="WAITING"]').waitFor()
  const code = JSON.parse(await readQrCode(page.locator('.layer[data-route="pages/login/index"]').getByRole('img')))
  await confirmOnPhone(browser, cloud.base, 45, code.scanId)
  await page.waitForSelector('.stack[data-top-route="pages/home/index"]')
  await machine.waitForConsole()
  await machine.control('rate?hz=200')
  await page.getByRole('button', { name: '监控' }).click()
  await page.waitForTimeout(2000)
  const pids = rendererPids()
  const start = cpuTicks(pids)
  const t0 = Date.now()
  traffic.counting = true
  await page.waitForTimeout(seconds * 1000)
  traffic.counting = false
  const used = (cpuTicks(pids) - start) / ticks
  const elapsed = (Date.now() - t0) / 1000
  console.log(`renderer CPU: ${((100 * used) / elapsed).toFixed(1)} % of one core over ${elapsed.toFixed(1)} s (${pids.length} renderer processes)`)
  console.log(`view messages: ${(traffic.views / elapsed).toFixed(1)} per second, ${(traffic.bytes / elapsed / 1024).toFixed(1)} KiB per second`)
} finally {
  await browser.close()
  await console_.stop()
  await machine.stop()
  await cloud.stop()
}
