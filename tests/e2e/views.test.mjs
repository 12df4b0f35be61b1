// The view travels as changes: after a stream of them, the page holds exactly what a whole view
// says. Signed in as the debug member with the machine streaming fast, so the link panels and
// the message monitor change all the time.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { launchBrowser, startConsole } from './console.mjs'
import { confirmOnPhone, readQrCode, startCloudDev, startMachineSim, waitUntil } from './peers.mjs'

let machine
let cloud
let browser
let console_

before(async () => {
  machine = await startMachineSim()
  cloud = await startCloudDev()
  browser = await launchBrowser()
  console_ = await startConsole({ VELMORK_MACHINE_URL: machine.url, VELMORK_CLOUD_BASE: cloud.base, VELMORK_DEBUG_USER_ID: '45' })
})
after(async () => {
  await browser?.close()
  await console_?.stop()
  await machine?.control('rate?hz=20')
  await machine?.stop()
  await cloud?.stop()
})

test('after a stream of changes the page holds what the whole view says', async () => {
  const page = await browser.newPage({ viewport: { width: 540, height: 960 } })
  const problems = []
  page.on('pageerror', (e) => problems.push(String(e)))
  // Every view message the page receives, in order.
  const messages = []
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      const message = JSON.parse(String(payload))
      for (const event of message.kind === 'batch' ? message.messages : [message])
        if (event.kind === 'event' && event.event === 'console:view') messages.push(event.payload)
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
  await waitUntil(() => messages.filter((m) => 'changes' in m).length > 20, 'a stream of view changes')
  // Quiet the machine and let the last change arrive, then compare with a whole view.
  await machine.control('silent?seconds=3')
  await page.waitForTimeout(400)
  const held = await page.evaluate(() => window.__velmorkViews.snapshot())
  const wholeBefore = messages.filter((m) => !('changes' in m)).length
  await page.evaluate(() => window.__velmorkViews.resync())
  await waitUntil(() => messages.filter((m) => !('changes' in m)).length > wholeBefore, 'the whole view')
  const whole = messages.filter((m) => !('changes' in m)).at(-1)

  assert.equal(wholeBefore, 1, 'one whole view at the start, changes after it')
  const { seq: heldSeq, ...heldView } = held
  const { seq: wholeSeq, round: _round, ...wholeView } = whole
  assert.ok(wholeSeq > heldSeq)
  assert.deepEqual(heldView, wholeView)
  assert.ok(heldView.stack.at(-1).view.header?.linkStatus, 'the link panel is part of the compared view')
  assert.deepEqual(problems, [])
  await page.close()
})
