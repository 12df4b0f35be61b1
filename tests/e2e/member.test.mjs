// Sign-in, language, the mode carousel with the start of a set, and machine alarms, through the
// real page against the simulated machine controller and the local cloud service.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { confirmOnPhone, press, readQrCode, saveScreenshot, tapGuardOpen, waitUntil } from './peers.mjs'
import { front, onRoute, swipe, usePeers } from './session.mjs'

const peers = usePeers()
const openConsole = (options) => peers.openConsole(options)

// The login code as a phone reads it (a camera picture of the screen), once the cloud has given one.
async function scanLoginCode(page) {
  await page.locator('.frame[data-status="WAITING"]').waitFor()
  const text = await readQrCode(page.locator('.layer[data-route="pages/login/index"]').getByRole('img'))
  const content = JSON.parse(text)
  assert.deepEqual(Object.keys(content), ['scanId', 'status'])
  assert.equal(content.status, 'WAITING')
  // Compact JSON, the scan id first and exactly as the service gave it.
  assert.equal(text, JSON.stringify({ scanId: content.scanId, status: 'WAITING' }))
  return content.scanId
}

async function signInAsMember(page, memberId) {
  const scanId = await scanLoginCode(page)
  await confirmOnPhone(peers.browser, peers.cloud.base, memberId, scanId)
  await onRoute(page, 'pages/home/index')
  return scanId
}

async function frontBecomes(page, code) {
  await page.locator(`.card[data-front="true"][data-code="${code}"]`).waitFor()
  assert.equal(await front(page).count(), 1)
}

test('a member signs in by confirming the drawn login code on the phone page', async () => {
  const { page, problems } = await openConsole()
  await page.getByText('APP扫码登录').waitFor()
  const scanId = await scanLoginCode(page)
  await saveScreenshot(page, 'login-zh')

  // The console asked for exactly this code and polls it.
  await waitUntil(async () => (await peers.cloud.requests()).some((r) => r.target.endsWith('/query/login/info') &&
    JSON.parse(r.body || '{}').scanId === scanId), 'a poll of the scan code')

  await confirmOnPhone(peers.browser, peers.cloud.base, 45, scanId)
  await onRoute(page, 'pages/home/index')
  await page.getByRole('button', { name: 'Mika 美佳' }).waitFor()
  assert.equal(await page.locator('.layer').count(), 1) // the login screen was replaced, not kept below
  await page.locator('.card[data-front="true"] .title', { hasText: '体能测试' }).waitFor()
  await saveScreenshot(page, 'home-zh')
  assert.deepEqual(problems, [])
})

test('a member with start calibration is led through both starting points into the set', async () => {
  const { page } = await openConsole()
  await signInAsMember(page, 27)
  await page.getByRole('button', { name: 'Lena Hart' }).waitFor()
  await peers.machine.waitForConsole()
  await peers.machine.control('traffic/clear')
  const savesBefore = (await peers.cloud.requests()).filter((r) => r.target.endsWith('/sys/setting/save')).length

  await page.getByRole('button', { name: '体能测试' }).click()
  const overlay = page.getByRole('status').filter({ hasText: '启动中，请稍候' })
  await overlay.filter({ hasText: '标定【向心起点】,请移动到对应位置' }).waitFor()
  await overlay.filter({ hasText: '标定【离心起点】,请移动到对应位置' }).waitFor()
  await onRoute(page, 'pages/training/index')

  const sent = await peers.machine.sent()
  const start = sent.find((m) => m.dataType === 'startTraining')
  assert.equal(start.userId, 27)
  assert.equal(start.data.rule.testMode, 'speed')
  assert.equal(start.data.setting.startPositionFlag, true)
  const echoIn = sent.find((m) => m.dataType === 'setStartInEnd')
  const echoOut = sent.find((m) => m.dataType === 'setStartOutEnd')
  assert.ok(Math.abs(echoIn.data - 350) <= 30, `startIn echo ${JSON.stringify(echoIn)}`)
  assert.ok(Math.abs(echoOut.data - 900) <= 30, `startOut echo ${JSON.stringify(echoOut)}`)

  // The member's calibrated points went to the cloud with the rest of the settings record.
  const saves = await waitUntil(async () => {
    const all = (await peers.cloud.requests()).filter((r) => r.target.endsWith('/sys/setting/save'))
    return all.length >= savesBefore + 2 && all.slice(savesBefore)
  }, 'both start points saved to the cloud')
  const saved = JSON.parse(saves.at(-1).body)
  assert.equal(saved.startIn, echoIn.data)
  assert.equal(saved.startOut, echoOut.data)
  assert.equal(saved.userId, 27)
})

test('the language switches every text at once and survives a restart', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-e2e-state-'))
  peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
  let { page, console_ } = await openConsole({ stateDir })
  await page.getByText('访客登陆').waitFor()
  assert.equal(await page.getByRole('button', { name: '简体中文' }).getAttribute('aria-pressed'), 'true')

  await page.getByRole('button', { name: 'English' }).click()
  await page.getByRole('button', { name: 'Visitor Login' }).waitFor()
  for (const text of ['App scan login', 'Other login method']) await page.getByText(text).waitFor()
  assert.equal(await page.getByText('访客登陆').count(), 0)
  assert.equal(await page.getByRole('button', { name: 'English' }).getAttribute('aria-pressed'), 'true')
  await page.locator('.frame[data-status="WAITING"]').waitFor()
  await saveScreenshot(page, 'login-en')

  await press(page, page.getByRole('button', { name: 'Visitor Login' }))
  await onRoute(page, 'pages/home/index')
  await page.getByRole('button', { name: 'Visitor' }).waitFor()
  await page.getByText('Home').waitFor()
  await page.locator('.card[data-front="true"] .title', { hasText: 'Fitness Test' }).waitFor()
  await saveScreenshot(page, 'home-en')

  // The choice was stored: a new run of the console starts in English.
  await page.close()
  await console_.stop()
  ;({ page } = await openConsole({ stateDir }))
  await page.getByRole('button', { name: 'Visitor Login' }).waitFor()

  await page.getByRole('button', { name: '简体中文' }).click()
  await page.getByRole('button', { name: '访客登陆' }).waitFor()
  assert.equal(await page.getByText('Visitor Login').count(), 0)
})

test('a visitor turns the mode carousel and starts the front mode on the machine', async () => {
  const { page, problems } = await openConsole({ env: { VELMORK_DEBUG_USER_ID: '45' } })
  await peers.enterAsVisitor(page)
  await page.getByRole('button', { name: '访客' }).waitFor()
  // The link diagnostics belong to the debug member alone.
  assert.equal(await page.getByTestId('link-status').count(), 0)
  assert.equal(await page.getByRole('button', { name: '监控' }).count(), 0)
  await frontBecomes(page, 'M01')

  // Up brings the next card of the stored order, down the previous one, wrapping at the ends.
  await swipe(page, -120)
  await frontBecomes(page, 'M03')
  await swipe(page, 120)
  await frontBecomes(page, 'M01')
  await swipe(page, 120)
  await frontBecomes(page, 'M02')
  // A long gesture still turns the stack by one card only.
  await swipe(page, -400)
  await frontBecomes(page, 'M01')
  await swipe(page, -120)
  await frontBecomes(page, 'M03')

  await peers.machine.waitForConsole()
  await peers.machine.control('traffic/clear')
  const title = (await front(page).locator('.title').textContent()).trim()
  assert.equal(title, '向心训练')
  assert.equal(await page.getByRole('button', { name: title }).count(), 1) // the front card's only
  await page.getByRole('button', { name: title }).click()
  await page.getByRole('status').filter({ hasText: '启动中，请稍候' }).waitFor()
  await onRoute(page, 'pages/training/index')
  // The set counts towards the store's target, under the mode's title.
  const training = page.locator('.layer[data-route="pages/training/index"]')
  await training.locator('.screen.training[data-target="16"]').waitFor()
  await training.locator('header').getByText('向心训练').waitFor()
  assert.equal(await page.locator('.layer').count(), 1) // the home screen was replaced

  const start = (await peers.machine.sent()).find((m) => m.dataType === 'startTraining')
  assert.equal(start.userId, 0)
  // The mode's defaults from the launch data; none for what the mode does not have.
  const { code, testMode, powerIn, powerOut, speedIn, speedOut, elasticRatio, resistanceRatio } = start.data.rule
  assert.deepEqual({ code, powerIn, powerOut, speedIn, speedOut }, { code: 'CONCENTRIC', powerIn: 30, powerOut: 20, speedIn: 0.5, speedOut: 0.5 })
  assert.deepEqual([testMode ?? null, elasticRatio ?? null, resistanceRatio ?? null], [null, null, null])
  assert.equal(start.data.target.count, 16)
  assert.equal(start.data.setting.startPositionFlag, false)
  assert.deepEqual(problems, [])
})

test('a machine alarm shows in the header ticker and goes when cleared', async () => {
  const { page } = await openConsole()
  await peers.enterAsVisitor(page)
  await peers.machine.waitForConsole()
  const ticker = page.getByRole('alert')
  assert.equal(await ticker.count(), 0)

  await peers.machine.control('alarm?name=DoorOpened')
  await ticker.filter({ hasText: '控制柜门开' }).waitFor()
  // Two alarms take turns in the one line.
  await peers.machine.control('alarm?name=EmergencyStop')
  await ticker.filter({ hasText: '急停报警' }).waitFor({ timeout: 6000 })
  await ticker.filter({ hasText: '控制柜门开' }).waitFor({ timeout: 6000 })
  await saveScreenshot(page, 'home-alarm-zh')

  await peers.machine.control('clear-alarm')
  await ticker.waitFor({ state: 'detached' })

  await page.getByRole('button', { name: 'English' }).click()
  await page.getByRole('button', { name: 'Visitor' }).waitFor()
  await peers.machine.control('alarm?name=DoorOpened')
  await ticker.filter({ hasText: 'Control cabinet door open' }).waitFor()
  await peers.machine.control('clear-alarm?name=DoorOpened')
  await ticker.waitFor({ state: 'detached' })
})

test('a start the machine refuses, as the debug member sees it', async () => {
  const { page } = await openConsole({ env: { VELMORK_DEBUG_USER_ID: '45' } })
  await signInAsMember(page, 45)
  await peers.machine.waitForConsole()
  await page.getByTestId('link-status').filter({ hasText: '状态:success' }).waitFor()

  await peers.machine.control('answer?exchange=start&result=failed')
  await page.getByRole('button', { name: '体能测试' }).click()
  await page.getByRole('status').filter({ hasText: '启动训练失败，请重试' }).waitFor()
  await page.getByRole('status').filter({ hasText: '启动中，请稍候' }).waitFor({ state: 'detached' })
  assert.equal(await page.locator('.stack').getAttribute('data-top-route'), 'pages/home/index')

  // The monitor lists the start as sent and the refusal as received, oldest first.
  await page.getByRole('button', { name: '监控' }).click()
  const sent = page.getByRole('button', { name: /^sendSocket__.*__startTraining$/ })
  const received = page.getByRole('button', { name: /^receiveSocket__.*__startTraining$/ })
  await received.waitFor()
  const list = await page.locator('.monitor .list').boundingBox()
  assert.ok(list.x >= 0 && list.x + list.width <= page.viewportSize().width, `the list lies on the screen: ${JSON.stringify(list)}`)
  const top = async (locator) => (await locator.first().boundingBox()).y
  assert.ok((await top(sent)) < (await top(received)))
  await saveScreenshot(page, 'home-monitor-zh')
  await received.click()
  const box = page.getByRole('dialog', { name: /^receiveSocket__.*__startTraining$/ })
  await box.filter({ hasText: '"result":"failed"' }).waitFor()
  await box.getByRole('button', { name: 'close' }).click()
  await page.getByRole('button', { name: '监控' }).click()

  // The refusal was for one start only: the next one goes through.
  await tapGuardOpen(page) // the tap guard of the first start
  await page.getByRole('button', { name: '体能测试' }).click()
  await onRoute(page, 'pages/training/index')
})

test('an expired login code is refreshed by a tap and the new one signs the member in', async () => {
  const { page } = await openConsole()
  const expired = await scanLoginCode(page)
  const advance = await fetch(`${peers.cloud.base}/control/clock`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ advanceSeconds: 3600 }),
  })
  assert.equal(advance.status, 200)

  const code = page.locator('.frame')
  await page.locator('.frame[data-status="INVALID"]').waitFor()
  await page.getByText('点击二维码刷新').waitFor()
  assert.equal(await readQrCode(page.locator('.layer[data-route="pages/login/index"]').getByRole('img')),
    JSON.stringify({ scanId: expired, status: 'INVALID' }))

  await code.click()
  const fresh = await scanLoginCode(page)
  assert.notEqual(fresh, expired)
  assert.equal(await page.getByText('点击二维码刷新').count(), 0)
  await confirmOnPhone(peers.browser, peers.cloud.base, 31, fresh)
  await onRoute(page, 'pages/home/index')
  await page.getByRole('button', { name: 'Tomás Ruiz' }).waitFor()
})
