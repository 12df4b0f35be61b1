// The member's loop of plan, training and history through the real page: a plan made on the
// local cloud's phone page, started with GO!, trained to the end on the simulated machine, then
// shown as finished and found in the history with its results. Also the panels as a visitor sees
// them, and screenshots of both panels in both languages.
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

async function chooseLanguage(page, name) {
  await openPanel(page, 0)
  await page.getByRole('button', { name }).click()
}

test('a member starts a plan made on the phone, trains it to the end, and finds it finished and in the history', async () => {
  const { machine } = peers
  await peers.addPlanOnPhone(27, { newGroup: 'Morning Pull', groupMode: 'Power · 1 week', planType: 'M03', totalCount: '3', powerIn: '25', powerOut: '15' })
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.signIn(page, 27)

  await openPanel(page, 2)
  const groups = page.getByTestId('plan-group')
  await groups.first().and(page.locator('.chosen')).waitFor()
  const group = groups.filter({ hasText: 'Morning Pull' })
  await group.click()
  await group.and(page.locator('.chosen')).waitFor()
  const row = page.getByTestId('plan-row').filter({ hasText: '向心训练' })
  await row.getByTestId('plan-count').filter({ hasText: /^0$/ }).waitFor()
  assert.equal(await page.getByTestId('plan-row').count(), 1)
  await saveScreenshot(page, 'plans-member-zh')
  const planId = Number(await row.getAttribute('data-key'))

  // GO! runs the start exchange with the plan; the training screen counts to the plan's target.
  await machine.waitForConsole()
  await machine.control('member?mode=manual')
  await machine.control('tempo?factor=8')
  await machine.control('traffic/clear')
  await row.getByTestId('plan-go').click()
  await onRoute(page, 'pages/training/index')
  await page.locator('.screen.training[data-target="3"]').waitFor()
  const start = (await machine.sent()).find((m) => m.dataType === 'startTraining')
  assert.equal(start.planId, planId)
  assert.equal(start.data.rule.powerIn, 25)
  assert.equal(start.data.rule.powerOut, 15)

  await machine.control('pull?count=3')
  await page.locator('.screen.training[data-count="3"]').waitFor({ timeout: 60_000 })
  await press(page, page.locator('[data-action="closeTraining"]'))
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  await results.locator('tr[data-row="count"] td').nth(6).filter({ hasNotText: '-' }).waitFor()
  await results.getByRole('button', { name: '保存训练历史' }).click()

  // Back on the plan panel: the plan is finished and offers no GO! any more.
  await onRoute(page, 'pages/home/index')
  await page.locator('.screen.home[data-panel="2"]').waitFor()
  await waitUntil(async () => (await peers.cloud.requests()).some((r) => r.target.endsWith('/TrainingAction/close')), 'the plan closed with the cloud')
  await press(page, page.getByTestId('plan-refresh'))
  await groups.filter({ hasText: 'Morning Pull' }).click()
  const finished = page.getByTestId('plan-row').and(page.locator(`[data-key="${planId}"]`))
  await finished.and(page.locator('[data-finished="true"]')).waitFor()
  await finished.getByText('已完成').waitFor()
  assert.equal(await finished.getByTestId('plan-go').count(), 0)
  assert.equal(await finished.getByTestId('plan-count').textContent(), '3/3')

  // The history lists it (the home screen loaded the list on its return) with its results.
  await openPanel(page, 1)
  const entry = page.getByTestId('history-row').first()
  await entry.filter({ hasText: '向心训练' }).waitFor()
  assert.match(await entry.getByTestId('history-progress').textContent(), /3\/3$/)
  await saveScreenshot(page, 'history-member-zh')
  await entry.getByTestId('history-detail-button').click()
  const detail = page.getByTestId('history-detail').and(page.locator('[data-mode="history"]'))
  await detail.waitFor()
  assert.equal(await detail.locator('tr[data-row="count"] td').nth(6).textContent(), '3')
  await detail.getByRole('button', { name: '关闭' }).click()
  await detail.waitFor({ state: 'detached' })

  await chooseLanguage(page, 'English')
  await openPanel(page, 1)
  await page.getByTestId('history-row').first().filter({ hasText: 'CON Training' }).waitFor()
  await saveScreenshot(page, 'history-member-en')
  await openPanel(page, 2)
  await page.getByTestId('plan-row').first().waitFor()
  await saveScreenshot(page, 'plans-member-en')
  assert.deepEqual(problems, [])
})

test('a member deletes a plan group after confirming, and the strip is loaded again with its first group chosen', async () => {
  await peers.addPlanOnPhone(31, { newGroup: 'To Remove', groupMode: 'Short', planType: 'M05', totalCount: '5' })
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.signIn(page, 31)
  await openPanel(page, 2)
  const groups = page.getByTestId('plan-group')
  const doomed = groups.filter({ hasText: 'To Remove' })
  await doomed.waitFor()
  const before = await groups.count()

  // The cross opens the question without choosing its card; Close keeps the group.
  await doomed.getByTestId('plan-group-delete').click()
  const dialog = page.getByTestId('plan-delete-dialog')
  await dialog.getByText('您确定要删除训练计划吗？').waitFor()
  assert.equal(await doomed.getAttribute('aria-pressed'), 'false')
  await saveScreenshot(page, 'plans-delete-zh')
  await dialog.locator('[data-button="cancel"]').click()
  await dialog.waitFor({ state: 'detached' })

  await doomed.getByTestId('plan-group-delete').click()
  await dialog.locator('[data-button="confirm"]').click()
  await page.locator('.toast[data-icon="success"]', { hasText: '删除成功' }).waitFor()
  await waitUntil(async () => (await groups.count()) === before - 1, 'the strip without the deleted group')
  await groups.first().and(page.locator('.chosen')).waitFor()
  assert.equal(await doomed.count(), 0)
  assert.deepEqual(problems, [])
})

test('a visitor sees the hint on the plan panel and the last saved trainings, newest first, in the history', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-plans-'))
  peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
  // A first run makes the console's state; six saved trainings are then put where it keeps them.
  const first = await peers.openConsole({ stateDir })
  await first.console_.stop()
  const saved = Array.from({ length: 6 }, (_, i) => ({
    planType: ['M03', 'M04', 'M07', 'M08', 'M05', 'M02'][i], planName: '', trainingEndTime: `2026-12-0${i + 1} 09:30:00`,
    totalCount: 16, currentCount: 4 + 2 * i, speedIn: 0.5, speedOut: 0, powerIn: 20 + i, powerOut: 15,
    tableData: [{ type: 'count', targetVal: 16, inVal: 4 + 2 * i, outVal: 4 + 2 * i, maxVal: 0, avgVal: 0, allVal: 4 + 2 * i, finishVal: 'no' }],
  })).slice(1)  // the console keeps five
  await promisify(execFile)('sqlite3', [join(stateDir, 'local-state.db'),
    `INSERT OR REPLACE INTO kv(key, value) VALUES('trainHistoryList', '${JSON.stringify(saved)}')`])

  const { page, problems } = await peers.openConsole({ stateDir, width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await openPanel(page, 2)
  await page.getByTestId('plan-hint').filter({ hasText: '请在APP中添加训练计划' }).waitFor()
  assert.equal(await page.getByTestId('plan-refresh').count(), 0)
  await saveScreenshot(page, 'plans-visitor-zh')

  await openPanel(page, 1)
  const rows = page.getByTestId('history-row')
  await rows.first().waitFor()
  assert.equal(await rows.count(), 5)
  assert.match(await rows.first().textContent(), /2026-12-06 09:30:00/)
  assert.match(await rows.last().textContent(), /2026-12-02 09:30:00/)
  assert.match(await rows.first().getByTestId('history-progress').textContent(), /14\/16$/)
  await saveScreenshot(page, 'history-visitor-zh')
  await rows.nth(1).getByTestId('history-detail-button').click()
  const detail = page.getByTestId('history-detail').and(page.locator('[data-mode="history"]'))
  await detail.waitFor()
  assert.equal(await detail.locator('tr[data-row="count"] td').nth(6).textContent(), '12')
  await saveScreenshot(page, 'history-detail-visitor-zh')
  await detail.getByRole('button', { name: '关闭' }).click()

  await chooseLanguage(page, 'English')
  await openPanel(page, 2)
  await page.getByTestId('plan-hint').filter({ hasText: 'Please add a plan in the phone app' }).waitFor()
  await saveScreenshot(page, 'plans-visitor-en')
  await openPanel(page, 1)
  await page.getByTestId('history-row').first().waitFor()
  await saveScreenshot(page, 'history-visitor-en')
  assert.deepEqual(problems, [])
})
