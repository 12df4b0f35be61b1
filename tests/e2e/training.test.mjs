// A whole set on the training screen through the real page: a visitor's set from the first pull
// to the saved results, and a member's plan set whose results reach the cloud service although
// it was down when the set ended.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { promisify } from 'node:util'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { longPressBar } from './charts-helpers.mjs'
import { consoleCaughtUp, press, saveScreenshot, waitUntil } from './peers.mjs'
import { front, onRoute, openPanel, swipe, usePeers } from './session.mjs'

// The member moves eight times as fast as in life here (five repetitions take about three
// seconds); the next file finds the simulator at its usual pace.
const peers = usePeers({ reset: (p) => p.machine.control('tempo?factor=1') })

const training = (page) => page.locator('.screen.training')
const counted = (page, n) => page.locator(`.screen.training[data-count="${n}"]`).waitFor()
// A value the console keeps in its local state, read from the database as it lies on disk.
async function storedValue(stateDir, key) {
  const { stdout } = await promisify(execFile)('sqlite3', [join(stateDir, 'local-state.db'), `SELECT value FROM kv WHERE key = '${key}'`])
  return stdout.trim() ? JSON.parse(stdout) : undefined
}
const sentOfType = async (type) => (await peers.machine.sent()).filter((m) => m.dataType === type)

// Every /api/fitness call the local cloud received for `operation`, its body parsed.
const cloudCalls = async (operation) =>
  (await peers.cloud.requests()).filter((r) => r.path === operation).map((r) => ({ ...r, body: JSON.parse(r.body || '{}') }))
async function faultCloud(fault) {
  const response = await fetch(`${peers.cloud.base}/control/faults`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(fault),
  })
  assert.ok(response.ok, await response.text())
}

// Starts the front card's mode and waits for the set.
async function startFrontMode(page, title) {
  await peers.machine.waitForConsole()
  const start = page.getByRole('button', { name: title })
  await start.click()
  await onRoute(page, 'pages/training/index')
}

test('a visitor trains a whole set: parameters, counting, deletion, pause, early end, results and the saved record', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-training-'))
  peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
  const { page, problems } = await peers.openConsole({ stateDir, width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await swipe(page, -120)
  await front(page).locator('.title', { hasText: '向心训练' }).waitFor()
  const picture = await front(page).locator('img.picture').elementHandle()
  await startFrontMode(page, '向心训练')
  await training(page).and(page.locator('[data-target="16"]')).waitFor()
  await peers.machine.control('traffic/clear')
  // The mode cards left with the home screen; their pictures (1.9 MiB each, decoded) are kept
  // whole for the next showing instead of being decoded anew each time.
  assert.deepEqual(await picture.evaluate((p) => [p.isConnected, p.complete && p.naturalWidth > 0]), [false, true])

  // Five presses of plus within half a second: one change, with the final value.
  const plus = page.locator('[data-parameter="powerIn"]').getByRole('button', { name: 'plus' })
  // Presses as quick as a member's finger: one page-side burst, not five round trips of the test.
  await plus.evaluate((button) => {
    for (let i = 0; i < 5; i++) {
      button.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, pointerId: 7 }))
      button.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true, pointerId: 7 }))
    }
  })
  await page.locator('[data-parameter="powerIn"] .value', { hasText: '35' }).waitFor()
  await waitUntil(async () => (await sentOfType('modifyPowerOrSpeed')).length > 0, 'the parameter change')
  // The change goes once the presses have settled; by the time the console has handled them all
  // (and the one change left), a second change would have been sent as well.
  await consoleCaughtUp(page)
  const changes = await sentOfType('modifyPowerOrSpeed')
  assert.equal(changes.length, 1)
  assert.equal(changes[0].data.powerIn, 35)
  assert.equal(changes[0].data.powerOut, 20)

  // The simulated member does five repetitions; the console counts them.
  await peers.machine.control('pull?count=5')
  await counted(page, 5)
  await saveScreenshot(page, 'training-visitor-zh')

  // Goals edited and then closed with the close mark change nothing; the dialog shows them again.
  await page.locator('.who').click()
  await page.getByRole('button', { name: '目标设置' }).click()
  const goals = page.getByRole('dialog', { name: '目标设置' })
  await goals.locator('input[name="count"]').fill('5')
  await saveScreenshot(page, 'training-goals-zh')
  await goals.getByRole('button', { name: 'close' }).click()
  await goals.waitFor({ state: 'detached' })
  await page.getByTestId('user-menu').waitFor({ state: 'detached' })
  await training(page).and(page.locator('[data-target="16"]')).waitFor()

  // A long press on the second bar offers to delete repetition 2.
  await longPressBar(page, 1)
  const confirm = page.getByRole('dialog').filter({ hasText: '您确定要删除第2次训练数据吗？' })
  await confirm.waitFor()
  await confirm.getByRole('button', { name: '确认' }).click()
  await counted(page, 4)

  // Pause: the pop-up opens with dashes, then the machine's interim table fills it.
  await press(page, page.locator('[data-action="stopTraining"]'))
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="stop"]')).waitFor()
  await results.locator('tr[data-row="count"] td').nth(6).filter({ hasNotText: '-' }).waitFor()
  const pause = (await sentOfType('stopTraining')).at(-1)
  assert.deepEqual(pause.data, [2])
  await results.getByRole('button', { name: '继续训练' }).click()
  await results.waitFor({ state: 'detached' })
  assert.equal((await sentOfType('cancelStopTraining')).length, 1)

  // End short of the target asks first; confirmed, the results come.
  await press(page, page.locator('[data-action="closeTraining"]'))
  const early = page.getByRole('dialog').filter({ hasText: '您还没有完成设置的目标次数，确定要结束训练吗？' })
  await early.getByRole('button', { name: '确认' }).click()
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  await saveScreenshot(page, 'training-results-zh')
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await onRoute(page, 'pages/home/index')
  // Back home, the cards show their pictures again: the same elements, decoded once.
  const homePictures = page.locator('.layer[data-route="pages/home/index"] .card img.picture')
  await waitUntil(() => homePictures.evaluateAll((pictures) =>
    pictures.length > 0 && pictures.every((p) => p.complete && p.naturalWidth > 0)), 'the mode pictures back on the home screen')
  assert.equal(await picture.evaluate((p) => p.isConnected), true)
  const history = await storedValue(stateDir, 'trainHistoryList')
  assert.equal(history.length, 1)
  const record = history[0]
  assert.deepEqual(
    { planType: record.planType, planName: record.planName, totalCount: record.totalCount, currentCount: record.currentCount, powerIn: record.powerIn, powerOut: record.powerOut },
    { planType: 'M03', planName: '向心训练', totalCount: 16, currentCount: 4, powerIn: 35, powerOut: 20 })
  assert.match(record.trainingEndTime, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/)
  assert.ok(record.tableData.some((row) => row.type === 'count'))
  assert.deepEqual(problems, [])
})

test('in English, goals from the header set the target: a short set then ends without asking', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await page.getByRole('button', { name: 'English' }).click()
  await press(page, page.getByRole('button', { name: 'Visitor Login' }))
  await onRoute(page, 'pages/home/index')
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await front(page).locator('.title', { hasText: 'Fitness Test' }).waitFor()
  await startFrontMode(page, 'Fitness Test')
  await page.getByRole('radio', { name: 'Measuring Speed', checked: true }).waitFor()
  await peers.machine.control('pull?count=3')
  await counted(page, 3)
  await saveScreenshot(page, 'training-visitor-en')

  // "Target" in the user menu opens the goals; a count out of range is refused and marked.
  await page.locator('.who').click()
  await page.getByRole('button', { name: 'Target' }).click()
  const goals = page.getByRole('dialog', { name: 'Target Setting' })
  await goals.waitFor()
  const count = goals.locator('input[name="count"]')
  assert.equal(await count.inputValue(), '16')
  await count.fill('0')
  await goals.getByRole('button', { name: 'Submit' }).click()
  await page.getByRole('status').filter({ hasText: 'The target count range is 1 ~ 300' }).waitFor()
  await goals.locator('.field.failing input[name="count"]').waitFor()
  await saveScreenshot(page, 'training-goals-en')
  await count.fill('3')
  await count.press('Enter')
  await goals.waitFor({ state: 'detached' })
  await training(page).and(page.locator('[data-target="3"]')).waitFor()

  // Three of three: End goes straight to the machine, and the table carries the new goal.
  await press(page, page.locator('[data-action="closeTraining"]'))
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  await results.getByText('Save Training History').waitFor()
  await saveScreenshot(page, 'training-results-en')
  const end = (await sentOfType('closeTraining')).at(-1)
  assert.equal(end.targetData.count, 3)
  assert.equal(await page.getByRole('dialog').filter({ hasText: "You haven't finished" }).count(), 0)
  await results.getByRole('button', { name: 'Delete Training History' }).click()
  await onRoute(page, 'pages/home/index')
  assert.deepEqual(problems, [])
})

test("a member's plan set reaches the cloud after a restart although the cloud was down when it ended", async () => {
  await peers.addPlanOnPhone(45, { newGroup: 'Evening Rows', groupMode: 'Power · 1 week', planType: 'M03', totalCount: '3', powerIn: '25', powerOut: '15' })
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-training-'))
  peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
  let { page, problems, console_ } = await peers.openConsole({ stateDir, width: 1080, height: 1920 })
  await peers.signIn(page, 45)
  await openPanel(page, 2)
  await page.getByTestId('plan-group').filter({ hasText: 'Evening Rows' }).click()
  const row = page.getByTestId('plan-row').filter({ hasText: '向心训练' })
  const planId = Number(await row.getAttribute('data-key'))

  await peers.machine.waitForConsole()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await row.getByTestId('plan-go').click()
  await onRoute(page, 'pages/training/index')
  await training(page).and(page.locator('[data-target="3"]')).waitFor()
  await page.locator('[data-parameter="powerIn"] .value', { hasText: '25' }).waitFor()
  await saveScreenshot(page, 'training-member-plan-zh')

  // The cloud goes down: the deletion gets a server error, the upload no answer at all.
  await faultCloud({ path: '/paid/data', kind: 'status', status: 503, count: 1000 })
  await faultCloud({ path: '/TrainingAction/close', kind: 'close', count: 1000 })
  await peers.machine.control('pull?count=4')
  await counted(page, 4)
  await longPressBar(page, 1)
  const confirm = page.getByRole('dialog').filter({ hasText: '您确定要删除第2次训练数据吗？' })
  await confirm.getByRole('button', { name: '确认' }).click()
  await counted(page, 3)
  await waitUntil(async () => (await cloudCalls('/paid/data')).length > 0, 'the deletion sent')

  // Three of three: End goes straight on; Save uploads the set and leaves for the plan panel.
  await press(page, page.locator('[data-action="closeTraining"]'))
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  await saveScreenshot(page, 'training-member-results-zh')
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await onRoute(page, 'pages/home/index')
  await waitUntil(async () => (await cloudCalls('/TrainingAction/close')).length > 0, 'the upload tried')
  const [upload] = await cloudCalls('/TrainingAction/close')
  assert.equal(upload.body.userId, 45)
  assert.equal(upload.body.planId, planId)
  const count = upload.body.tableData.find((r) => r.type === 'count')
  assert.equal(count.allVal, 3)
  await waitUntil(async () => (await storedValue(stateDir, 'cloudOutbox'))?.length === 2, 'both calls kept on disk')
  assert.deepEqual(problems, [])

  // The console is switched off while the cloud is still down; it is up again at the next start.
  await page.close()
  await console_.stop()
  await fetch(`${peers.cloud.base}/control/faults`, { method: 'DELETE' })
  await fetch(`${peers.cloud.base}/control/requests`, { method: 'DELETE' })
  ;({ page, problems } = await peers.openConsole({ stateDir, width: 1080, height: 1920 }))
  await waitUntil(async () => (await storedValue(stateDir, 'cloudOutbox'))?.length === 0, 'the kept calls delivered')
  const [deletion] = await cloudCalls('/paid/data')
  assert.deepEqual(deletion.body, { userId: 45, planId, dataType: 'deleteData', data: 2 })
  const [delivered] = await cloudCalls('/TrainingAction/close')
  assert.deepEqual(delivered.body, upload.body)

  // A person on the phone page sees what arrived.
  const phone = await peers.browser.newPage({ viewport: { width: 400, height: 900 } })
  peers.cleanup(() => phone.close())
  await phone.goto(`${peers.cloud.base}/phone?member=45`)
  const recorded = phone.locator(`.record[data-plan="${planId}"]`)
  assert.equal(await recorded.locator('.deleted').textContent(), '2')
  await recorded.getByText('3/3 repetitions, ended').waitFor()

  // The member sees the plan finished with its three repetitions.
  await peers.signIn(page, 45)
  await openPanel(page, 2)
  await page.getByTestId('plan-group').filter({ hasText: 'Evening Rows' }).click()
  const finished = page.getByTestId('plan-row').and(page.locator(`[data-key="${planId}"]`))
  await finished.and(page.locator('[data-finished="true"]')).waitFor()
  assert.equal(await finished.getByTestId('plan-count').textContent(), '3/3')
  assert.deepEqual(problems, [])
})
