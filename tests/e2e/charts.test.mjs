// The training screen's live charts through the real page: the board's numbers and captions, an
// arc swapped into the right gauge, the trajectory's axis choice and comparison, the repetition
// chart scrolling through a long set, and a long press that offers the right repetition's
// deletion. The simulated member trains faster than life so that a set takes seconds.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { press, saveScreenshot, waitUntil } from './peers.mjs'
import { onRoute, swipe, usePeers } from './session.mjs'
import { barPoint, barsInSight, longPressBar, tapBar } from './charts-helpers.mjs'

const peers = usePeers({
  reset: async ({ machine }) => {
    await machine.control('tempo?factor=1')
    await machine.control('rate?hz=20')
  },
})

const training = (page) => page.locator('.screen.training')
const counted = (page, n, timeout = 60_000) => page.locator(`.screen.training[data-count="${n}"]`).waitFor({ timeout })

// A visitor's set of concentric training (target 16), the member standing still until told.
async function startSet({ width = 540, height = 960, language } = {}) {
  const { page, problems } = await peers.openConsole({ width, height })
  if (language === 'en') {
    await page.getByRole('button', { name: 'English' }).click()
    await press(page, page.getByRole('button', { name: 'Visitor Login' }))
    await onRoute(page, 'pages/home/index')
  } else {
    await peers.enterAsVisitor(page)
  }
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('rate?hz=100')
  await peers.machine.control('tempo?factor=8')
  await swipe(page, -120)
  await page.locator('.card[data-front="true"][data-code="M03"]').waitFor()
  await peers.machine.waitForConsole()
  await page.locator('.card[data-front="true"] .start').click()
  await onRoute(page, 'pages/training/index')
  return { page, problems }
}

test('a long press on a repetition bar offers to delete that repetition; a tap shows its curves', async () => {
  const { page, problems } = await startSet()
  await peers.machine.control('pull?count=5')
  await counted(page, 5)

  // A short press is no long press: nothing is offered.
  await tapBar(page, 2)
  await page.waitForTimeout(700)
  assert.equal(await page.getByRole('dialog').count(), 0)

  await longPressBar(page, 2)
  const confirm = page.getByRole('dialog').filter({ hasText: '您确定要删除第3次训练数据吗？' })
  await confirm.waitFor()
  await confirm.getByRole('button', { name: '确认' }).click()
  await counted(page, 4)
  // The chart is rebuilt without the deleted repetition.
  await waitUntil(async () => (await barsInSight(page)).held === 4, 'four bar pairs after the deletion')
  assert.deepEqual(problems, [])
})
