// A station started while its cloud service is away: it says so on the login and home screens,
// keeps asking, and fills itself once the service is back, without a restart or a tap. Also the
// member area's moves that must happen once: two taps on "Setting" push one settings screen, and
// a parameter press still settling when the settings screen opens reaches the machine.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { waitUntil } from './peers.mjs'
import { front, onRoute, usePeers } from './session.mjs'

const peers = usePeers()
const sentOfType = async (type) => (await peers.machine.sent()).filter((m) => m.dataType === type)
const calls = async (path) => (await peers.cloud.requests()).filter((r) => r.path === path).length

async function faultCloud(fault) {
  const response = await fetch(`${peers.cloud.base}/control/faults`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(fault),
  })
  assert.ok(response.ok, await response.text())
}
// The service answers every call as usual again.
const recoverCloud = () => fetch(`${peers.cloud.base}/control/faults`, { method: 'DELETE' })

test('the cloud away at start: the screens say so, keep asking and fill themselves once it is back', async () => {
  await fetch(`${peers.cloud.base}/control/requests`, { method: 'DELETE' })
  await faultCloud({ path: '/paid/init/data', kind: 'status', status: 503, count: 1000 })
  await faultCloud({ path: '/generate/scan/id', kind: 'close', count: 1000 })
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })

  // Login: the code carries NO_WIFI and the screen says what it means.
  await page.locator('.frame[data-status="NO_WIFI"]').waitFor()
  await page.getByTestId('login-no-network').filter({ hasText: '网络异常，点击重试' }).waitFor()
  await page.getByRole('button', { name: 'English' }).click()
  await page.getByTestId('login-no-network').filter({ hasText: 'No network – tap to retry' }).waitFor()
  await page.getByRole('button', { name: '简体中文' }).click()
  await page.getByTestId('login-no-network').filter({ hasText: '网络异常，点击重试' }).waitFor()

  // A visitor's home without modes says why, and that it keeps trying.
  await peers.enterAsVisitor(page)
  await page.getByTestId('carousel-empty').filter({ hasText: '训练模式加载失败，网络异常，正在自动重试' }).waitFor()
  assert.equal(await page.locator('.card').count(), 0)
  // Asked again by itself (the first waits are 1 s and 2 s).
  await waitUntil(async () => (await calls('/paid/init/data')) >= 3, 'the launch data asked for again')

  // The service is back: the cards come within the longest wait, with nobody touching anything.
  await recoverCloud()
  await front(page).locator('.title', { hasText: '体能测试' }).waitFor({ timeout: 40_000 })
  assert.equal(await page.locator('.card').count(), 8)
  assert.equal(await page.getByTestId('carousel-empty').count(), 0)
  assert.deepEqual(problems, [])
})

test('a login code that did not come arrives by itself once the cloud is back, and signing in works', async () => {
  await faultCloud({ path: '/generate/scan/id', kind: 'status', status: 502, count: 1000 })
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await page.getByTestId('login-no-network').waitFor()
  await recoverCloud()
  await page.locator('.frame[data-status="WAITING"]').waitFor({ timeout: 40_000 })
  assert.equal(await page.getByTestId('login-no-network').count(), 0)
  await peers.signIn(page, 27)
  assert.deepEqual(problems, [])
})

test('two taps on "Setting" within 30 ms push one settings screen', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await page.locator('.layer[data-route="pages/home/index"] .who').click()
  const entry = page.getByTestId('user-menu').getByRole('button', { name: '系统设置' })
  // Both taps reach the console before the page has drawn the first push.
  await entry.evaluate((button) => {
    button.click()
    button.click()
  })
  await onRoute(page, 'pages/home/setting')
  // One back arrow is enough to be home again: there was no second settings screen below.
  await page.locator('.screen.setting[data-loaded="true"]').first().waitFor()
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/home/index')
  assert.equal(await page.locator('.layer[data-route="pages/home/setting"]').count(), 0)
  assert.deepEqual(problems, [])
})

test('a parameter press still settling when the settings screen opens reaches the machine with the shown value', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await peers.machine.control('member?mode=manual')
  await peers.machine.waitForConsole()
  await page.getByRole('button', { name: '体能测试' }).click()
  await onRoute(page, 'pages/training/index')
  const box = page.locator('[data-parameter="powerIn"]')
  const before = Number((await box.locator('.value').textContent()).trim())
  await peers.machine.control('traffic/clear')

  await page.locator('.layer[data-route="pages/training/index"] .who').click()
  const entry = page.getByTestId('user-menu').getByRole('button', { name: '系统设置' })
  await entry.waitFor()
  // "+" and then "Setting", well within the 500 ms the press waits before it is sent.
  await page.evaluate(() => {
    const plus = document.querySelector('[data-parameter="powerIn"] button[aria-label="plus"]')
    plus.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, pointerId: 9 }))
    plus.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true, pointerId: 9 }))
    const setting = [...document.querySelectorAll('[data-testid="user-menu"] button')].find((b) => b.textContent.includes('系统设置'))
    setting.click()
  })
  await onRoute(page, 'pages/home/setting')
  const sent = await waitUntil(async () => (await sentOfType('modifyPowerOrSpeed'))[0], 'the parameter change on the wire')
  assert.ok(sent.data.powerIn > before, `the machine got ${sent.data.powerIn}, the screen showed ${before} before the press`)
  // The settings screen's own start points still go to the machine.
  await waitUntil(async () => (await sentOfType('modifySetting')).length > 0, '"modifySetting" of the settings screen')
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/training/index')
  const shown = Number((await box.locator('.value').textContent()).trim())
  assert.equal(sent.data.powerIn, shown)
  assert.equal((await sentOfType('modifyPowerOrSpeed')).length, 1)
  assert.deepEqual(problems, [])
})
