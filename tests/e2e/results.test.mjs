// Results that agree with themselves, and a member's set outside a plan kept on this station:
// the unit the machine is given is the unit every place shows, also for the visitor after a
// member who chose pounds; a plan set counts to the plan's target everywhere; Save says so.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { promisify } from 'node:util'
import { press, saveScreenshot, waitUntil } from './peers.mjs'
import { onRoute, openPanel, usePeers } from './session.mjs'

const peers = usePeers({ reset: (p) => p.machine.control('tempo?factor=1') })
const training = (page) => page.locator('.screen.training')
const sentOfType = async (type) => (await peers.machine.sent()).filter((m) => m.dataType === type)
const lastStart = async () => (await sentOfType('startTraining')).at(-1)

async function openSettings(page) {
  await page.locator('.layer[data-route="pages/home/index"] .who').click()
  await page.getByTestId('user-menu').getByRole('button', { name: '系统设置' }).click()
  await onRoute(page, 'pages/home/setting')
  await page.locator('.screen.setting[data-loaded="true"]').waitFor()
}
async function exitLogin(page) {
  await page.locator('.layer[data-route="pages/home/index"] header .bar .who').click()
  await page.getByTestId('user-menu').getByRole('button', { name: '退出登录' }).click()
  await page.getByRole('dialog', { name: '提示' }).getByRole('button', { name: '退出登陆' }).click()
  await onRoute(page, 'pages/login/index')
}
// Ends the set on the training screen (confirming an early end) and waits for its results.
async function endSet(page, early) {
  await press(page, page.locator('[data-action="closeTraining"]'))
  if (early) await page.getByRole('dialog').filter({ hasText: '您还没有完成设置的目标次数' }).getByRole('button', { name: '确认' }).click()
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  return results
}

test("a member in pounds trains outside a plan: the set is kept here and listed; the visitor after sees kilograms", async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.signIn(page, 45)
  await peers.machine.waitForConsole()
  await openSettings(page)
  await page.locator('[data-row="powerUnit"]').getByText('lb', { exact: true }).click()
  await page.locator('.screen.setting[data-unit="lb"]').waitFor()
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/home/index')

  // The machine is told pounds, and the boxes and the strength gauge say pounds.
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await press(page, page.getByRole('button', { name: '体能测试' }))
  await onRoute(page, 'pages/training/index')
  assert.equal((await lastStart()).data.setting.powerUnit, 'lb')
  await page.locator('[data-parameter="powerIn"] .label', { hasText: '(lb)' }).waitFor()
  await page.getByTestId('gauge-right').filter({ hasText: '(lb)' }).waitFor()

  await peers.machine.control('pull?count=2')
  await training(page).and(page.locator('[data-count="2"]')).waitFor()
  const results = await endSet(page, true)
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await page.getByRole('status').filter({ hasText: '已保存' }).waitFor()
  await onRoute(page, 'pages/home/index')

  // The member's history lists the set as kept here and opens it without the service.
  await openPanel(page, 1)
  const kept = page.getByTestId('history-row').filter({ has: page.getByTestId('history-kept') })
  await kept.filter({ hasText: '保存在本机' }).first().waitFor()
  assert.equal(await kept.count(), 1)
  await saveScreenshot(page, 'history-kept-here-zh')
  const before = (await peers.cloud.requests()).filter((r) => r.path === '/recordStatistics/list/limit').length
  await kept.getByTestId('history-detail-button').click()
  const detail = page.getByTestId('history-detail')
  await detail.and(page.locator('[data-mode="history"]')).waitFor()
  assert.equal(await detail.locator('tr[data-row="count"] td').nth(6).textContent(), '2')
  assert.equal((await peers.cloud.requests()).filter((r) => r.path === '/recordStatistics/list/limit').length, before)
  await detail.getByRole('button', { name: '关闭' }).click()
  await detail.waitFor({ state: 'detached' })

  // The next person, a visitor, trains in the visitor's own unit.
  await openPanel(page, 0)
  await exitLogin(page)
  await peers.enterAsVisitor(page)
  await press(page, page.getByRole('button', { name: '体能测试' }))
  await onRoute(page, 'pages/training/index')
  assert.equal((await lastStart()).data.setting.powerUnit, 'kg')
  await page.locator('[data-parameter="powerIn"] .label', { hasText: '(kg)' }).waitFor()
  await page.getByTestId('gauge-right').filter({ hasText: '(kg)' }).waitFor()
  assert.deepEqual(problems, [])
})

test("a plan set counts to the plan's target: the notice, the count beside the board and the results agree", async () => {
  await peers.addPlanOnPhone(45, { newGroup: 'Short Rows', groupMode: 'Power · 1 week', planType: 'M03', totalCount: '3', powerIn: '25', powerOut: '15' })
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.signIn(page, 45)
  await openPanel(page, 2)
  await page.getByTestId('plan-group').filter({ hasText: 'Short Rows' }).click()
  const row = page.getByTestId('plan-row').filter({ hasText: '向心训练' })
  await peers.machine.waitForConsole()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await row.getByTestId('plan-go').click()
  await onRoute(page, 'pages/training/index')
  await page.getByTestId('count-target').filter({ hasText: '0 / 3' }).waitFor()

  await peers.machine.control('pull?count=3')
  await page.getByRole('status').filter({ hasText: '目标完成，请结束训练' }).waitFor()
  await page.getByTestId('count-target').filter({ hasText: '3 / 3' }).waitFor()
  await saveScreenshot(page, 'training-plan-count-target-zh')
  const results = await endSet(page, false)
  assert.equal((await sentOfType('closeTraining')).at(-1).targetData.count, 3)
  const count = results.locator('tr[data-row="count"] td')
  assert.equal(await count.nth(1).textContent(), '3')
  assert.equal(await count.nth(7).textContent(), '是')
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await page.getByRole('status').filter({ hasText: '已保存' }).waitFor()
  await onRoute(page, 'pages/home/index')
  await waitUntil(async () => (await peers.cloud.requests()).some((r) => r.path === '/TrainingAction/close'), 'the plan set uploaded')
  assert.deepEqual(problems, [])
})

test('interim results that come after the set went on leave the final table alone, on screen and in what is kept', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-results-'))
  peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
  const { page, problems } = await peers.openConsole({ stateDir, width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await peers.machine.waitForConsole()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await press(page, page.getByRole('button', { name: '体能测试' }))
  await onRoute(page, 'pages/training/index')
  await peers.machine.control('pull?count=1')
  await training(page).and(page.locator('[data-count="1"]')).waitFor()

  // The machine is slow to answer the pause: the member goes on without its table, and ends.
  await peers.machine.control('hold-pause')
  await press(page, page.locator('[data-action="stopTraining"]'))
  const paused = page.getByTestId('history-detail')
  await paused.and(page.locator('[data-mode="stop"]')).waitFor()
  await paused.getByRole('button', { name: '继续训练' }).click()
  await paused.waitFor({ state: 'detached' })
  await peers.machine.control('pull?count=2')
  await training(page).and(page.locator('[data-count="3"]')).waitFor()
  const results = await endSet(page, true)
  const done = results.locator('tr[data-row="count"] td').nth(6)
  await done.filter({ hasText: '3' }).waitFor()

  // The pause's table (one repetition) comes now; an alarm sent after it shows it was handled.
  await peers.machine.control('release-pause')
  await peers.machine.control('alarm?name=DoorOpened')
  await page.getByRole('alert').filter({ hasText: '控制柜门开' }).waitFor()
  assert.equal(await done.textContent(), '3')
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await onRoute(page, 'pages/home/index')
  const { stdout } = await promisify(execFile)('sqlite3', [join(stateDir, 'local-state.db'), "SELECT value FROM kv WHERE key = 'trainHistoryList'"])
  const saved = JSON.parse(stdout)
  assert.equal(saved.at(-1).tableData.find((row) => row.type === 'count').allVal, 3)
  assert.deepEqual(problems, [])
})
