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
import { press, saveScreenshot, waitUntil } from './peers.mjs'
import { front, onRoute, swipe, usePeers } from './session.mjs'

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
  await startFrontMode(page, '向心训练')
  await training(page).and(page.locator('[data-target="16"]')).waitFor()
  await peers.machine.control('traffic/clear')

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
  await page.waitForTimeout(700)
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
