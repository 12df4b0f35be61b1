// A machine that keeps the link up and never answers a start or an end: after three unanswered
// checks the overlay offers Retry and Cancel, so nobody stays behind it until a restart. The
// checks are 8000 ms apart, so each wait here takes about half a minute of real time.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { promisify } from 'node:util'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { press, saveScreenshot, waitUntil } from './peers.mjs'
import { onRoute } from './session.mjs'
import { usePeers } from './session.mjs'

const peers = usePeers({
  reset: async (p) => {
    await p.machine.control('answer?exchange=end&result=normal')
    await p.machine.control('tempo?factor=1')
  },
})

// Three checks of 8000 ms and the stall after them, with room for a loaded machine.
const stallMs = 60_000
const sentOfType = async (type) => (await peers.machine.sent()).filter((m) => m.dataType === type)
async function storedValue(stateDir, key) {
  const { stdout } = await promisify(execFile)('sqlite3', [join(stateDir, 'local-state.db'), `SELECT value FROM kv WHERE key = '${key}'`])
  return stdout.trim() ? JSON.parse(stdout) : undefined
}
// The button is what a finger on its middle meets: nothing of the screen stands over it.
async function onTop(button) {
  return button.evaluate((b) => {
    const box = b.getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return hit === b || b.contains(hit)
  })
}

test('a start and an end the machine never answers: Retry asks again, Cancel frees the member and keeps the set', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-waits-'))
  peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
  const { page, problems } = await peers.openConsole({ stateDir, width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await peers.machine.waitForConsole()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')

  // The start: no answer, three checks, then the choice on top of the overlay.
  await peers.machine.control('answer?exchange=start&result=none')
  await peers.machine.control('traffic/clear')
  await page.getByRole('button', { name: '体能测试' }).click()
  const starting = page.locator('.screen.home .starting')
  await starting.waitFor()
  const startChoice = page.getByTestId('start-stalled')
  await startChoice.waitFor({ timeout: stallMs })
  assert.equal((await sentOfType('startTrainingCheck')).length, 3)
  await saveScreenshot(page, 'start-unanswered-zh')
  const cancelStart = startChoice.getByRole('button', { name: '取消' })
  assert.ok(await onTop(startChoice.getByRole('button', { name: '重试' })))
  assert.ok(await onTop(cancelStart))
  await cancelStart.click()
  await starting.waitFor({ state: 'detached' })
  await waitUntil(async () => (await sentOfType('closeTraining')).length === 1, 'the start withdrawn from the machine')
  // Nothing runs: no further checks, and the home screen takes a new start.
  const checks = (await sentOfType('startTrainingCheck')).length
  await page.getByRole('button', { name: '体能测试' }).click()
  await onRoute(page, 'pages/training/index')
  assert.equal((await sentOfType('startTrainingCheck')).length, checks)

  // The end: two repetitions, then an end the machine never answers.
  await peers.machine.control('pull?count=2')
  await page.locator('.screen.training[data-count="2"]').waitFor()
  await page.getByTestId('count-target').filter({ hasText: '2 / 16' }).waitFor()
  await peers.machine.control('answer?exchange=end&result=none')
  await peers.machine.control('traffic/clear')
  await press(page, page.locator('[data-action="closeTraining"]'))
  await page.getByRole('dialog').filter({ hasText: '您还没有完成设置的目标次数' }).getByRole('button', { name: '确认' }).click()
  const endChoice = page.getByTestId('end-stalled')
  await endChoice.waitFor({ timeout: stallMs })
  assert.equal((await sentOfType('closeTrainingCheck')).length, 3)
  const retryEnd = endChoice.getByRole('button', { name: '重试' })
  assert.ok(await onTop(retryEnd))
  await retryEnd.click()
  await endChoice.waitFor({ state: 'detached' })
  await waitUntil(async () => (await sentOfType('closeTrainingCheck')).length === 4, 'the check sent again')
  await endChoice.waitFor({ timeout: stallMs })
  assert.equal((await sentOfType('closeTrainingCheck')).length, 6)
  await endChoice.getByRole('button', { name: '取消' }).click()

  // The set is kept with what the console has: its count against the target, and Save keeps it.
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  const countRow = results.locator('tr[data-row="count"] td')
  assert.equal(await countRow.nth(1).textContent(), '16')
  assert.equal(await countRow.nth(6).textContent(), '2')
  assert.equal(await countRow.nth(7).textContent(), '否')
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await onRoute(page, 'pages/home/index')
  const history = await storedValue(stateDir, 'trainHistoryList')
  assert.equal(history.length, 1)
  assert.equal(history[0].currentCount, 2)
  assert.ok(history[0].tableData.some((row) => row.type === 'count' && row.allVal === 2))
  assert.deepEqual(problems, [])
})
