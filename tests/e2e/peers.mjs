// The console's simulated peers (machine controller, cloud service) as child processes on free
// loopback ports, and the few steps every end-to-end test repeats: pressing a guarded button,
// reading the login code as a phone would, confirming it on the phone page.
import { execFile, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { root, stopChild } from './console.mjs'

export const artifacts = join(root, 'build/e2e-artifacts')

// Starts a program and waits for the first output line that matches `ready`.
async function startPeer(name, program, args, ready) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  let log = ''
  child.stderr.on('data', (chunk) => (log += chunk))
  const match = await new Promise((resolveMatch, reject) => {
    let output = ''
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error(`${name} printed no address in 10 s:\n${log}`))
    }, 10_000)
    child.stdout.on('data', (chunk) => {
      output += chunk
      const found = output.match(ready)
      if (found) {
        clearTimeout(timer)
        resolveMatch(found)
      }
    })
    child.on('error', (e) => reject(new Error(`${name} did not start: ${e.message}`)))
    child.on('exit', (code) => reject(new Error(`${name} ended (${code}):\n${log}`)))
  })
  return { match, log: () => log, stop: () => stopChild(child) }
}

export async function startMachineSim() {
  const program = process.env.VELMORK_MACHINE_SIM ?? join(root, 'build/tools/machine-sim/velmork-machine-sim')
  const peer = await startPeer('velmork-machine-sim', program,
    ['--port', '0', '--control-port', '0', '--rate', '20'], /machine (ws:\/\/\S+) control (http:\/\/\S+\/control\/)/)
  const [, url, controlBase] = peer.match
  // One control command ("state", "alarm?name=DoorOpened", ...); its JSON reply, or an error.
  async function control(command) {
    const response = await fetch(controlBase + command)
    const reply = await response.json()
    if (!response.ok || reply.ok !== true) throw new Error(`control ${command}: ${JSON.stringify(reply)}`)
    return reply
  }
  return {
    url,
    control,
    log: peer.log,
    stop: peer.stop,
    // Messages the console sent, parsed, oldest first.
    async sent() {
      return (await control('traffic')).messages.map((m) => JSON.parse(m.text))
    },
    // The console is connected once the simulator counts it and has streamed a few samples to it
    // since: by then the console has surely handled the opening of the link.
    async waitForConsole() {
      let state = await waitUntil(async () => {
        const s = await control('state')
        return s.connections > 0 && s
      }, 'the console connecting to the simulator')
      const frames = state.framesSent
      await waitUntil(async () => (await control('state')).framesSent >= frames + 3, 'samples streamed to the console')
    },
  }
}

export async function startCloudDev() {
  const folder = mkdtempSync(join(tmpdir(), 'velmork-cloud-'))
  let peer
  try {
    peer = await startPeer('velmork-cloud-dev', process.env.VELMORK_CLOUD_DEV ?? join(root, 'build/tools/cloud-dev/velmork-cloud-dev'),
      ['--port', '0', '--db', join(folder, 'cloud.db')], /listening on (http:\/\/127\.0\.0\.1:\d+)/)
  } catch (e) {
    rmSync(folder, { recursive: true, force: true })
    throw e
  }
  const base = peer.match[1]
  return {
    base,
    log: peer.log,
    // Every /api/fitness request the service received: method, target, headers, body.
    async requests() {
      const response = await fetch(`${base}/control/requests`)
      return (await response.json()).data
    },
    async stop() {
      await peer.stop()
      rmSync(folder, { recursive: true, force: true })
    },
  }
}

// Polls `check` until it returns something truthy (which is returned) or the time is up.
export async function waitUntil(check, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

// The console's tap guard drops every guarded button for a while after one is taken. The page
// shows the guard on its root: data-tap-ready (open now) and data-tap-windows (how many times it
// has closed), as the console publishes them.
export async function tapGuardOpen(page, timeout = 10_000) {
  await page.locator('.stack[data-tap-ready="true"]').waitFor({ timeout })
}

// Presses a guarded button: once the guard is open, and returns when the console has taken the
// press (the guard closed once more) and opened the guard again, so the next press is taken too.
export async function press(page, locator, timeout = 10_000) {
  await tapGuardOpen(page, timeout)
  const before = await tapWindows(page)
  await locator.click({ timeout })
  await tapGuardReopened(page, before, timeout)
}

export async function tapWindows(page) {
  return Number(await page.locator('.stack').getAttribute('data-tap-windows'))
}

// Waits until the tap guard has closed since it had closed `before` times, and is open again.
export async function tapGuardReopened(page, before, timeout = 10_000) {
  try {
    await page.waitForFunction((windows) => {
      const root = document.querySelector('.stack')
      return root !== null && Number(root.dataset.tapWindows) > windows && root.dataset.tapReady === 'true'
    }, before, { timeout })
  } catch (e) {
    throw new Error(`the console took no guarded press (is the button guarded?): ${e.message}`)
  }
}

// Resolves once the console has handled everything the page sent it so far: the page asks for
// the whole view, and the console, which handles the page's messages in order, sends it after.
// For a negative check ("that gesture did nothing") without waiting on the clock.
export async function consoleCaughtUp(page, timeout = 10_000) {
  const before = await page.evaluate(() => window.__velmorkViews.wholeViews())
  await page.evaluate(() => window.__velmorkViews.resync())
  await page.waitForFunction((n) => window.__velmorkViews.wholeViews() > n, before, { timeout })
}

// Reads a QR code from the screen as a phone camera would: a screenshot of the element, decoded
// by zbarimg. Gives the decoded text.
export async function readQrCode(locator) {
  const folder = mkdtempSync(join(tmpdir(), 'velmork-qr-'))
  try {
    const file = join(folder, 'code.png')
    writeFileSync(file, await locator.screenshot())
    const { stdout } = await promisify(execFile)('zbarimg', ['--raw', '--quiet', file])
    return stdout.replace(/\n$/, '')
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
}

// Confirms a scan code on the local cloud's phone page as the chosen member.
export async function confirmOnPhone(browser, cloudBase, memberId, scanId) {
  const phone = await browser.newPage({ viewport: { width: 400, height: 800 } })
  try {
    await phone.goto(`${cloudBase}/phone?member=${memberId}`)
    const waiting = phone.locator('form.scan').filter({ has: phone.locator('code', { hasText: scanId }) })
    await waiting.getByRole('button', { name: 'Log in on the console' }).click()
    await phone.locator('#note', { hasText: 'login confirmed' }).waitFor()
  } finally {
    await phone.close()
  }
}

export async function saveScreenshot(page, name) {
  mkdirSync(artifacts, { recursive: true })
  await page.screenshot({ path: join(artifacts, `${name}.png`) })
}
