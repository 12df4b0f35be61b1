// A held + of a strength with fingers as a member uses them: the hold ends when the held button
// vanishes under the finger, and nothing keeps pressing once nobody touches the screen.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { waitUntil } from './peers.mjs'
import { front, onRoute, usePeers } from './session.mjs'

const peers = usePeers()

const centreOf = async (locator) => {
  const box = await locator.boundingBox()
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) }
}

test('a held plus whose button vanishes under the finger stops pressing, in the page and in the console', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await peers.machine.control('member?mode=manual')
  await peers.machine.waitForConsole()
  await front(page).locator('.title', { hasText: '体能测试' }).waitFor()
  await page.getByRole('button', { name: '体能测试' }).click()
  await onRoute(page, 'pages/training/index')
  const training = page.locator('.screen.training')
  const strength = page.locator('[data-parameter="powerIn"]')
  const value = strength.locator('.value')
  await value.waitFor()
  const start = Number(await value.textContent())
  await peers.machine.control('traffic/clear')

  // Fingers on the touch screen, through the browser's own touch input.
  const touch = await page.context().newCDPSession(page)
  const fingers = (type, points) => touch.send('Input.dispatchTouchEvent', { type, touchPoints: points })
  const plus = { ...(await centreOf(strength.getByRole('button', { name: 'plus' }))), id: 1 }

  // The first finger holds plus: the console presses at once and holds.
  await fingers('touchStart', [plus])
  await training.and(page.locator('[data-holding="true"]')).waitFor()
  await value.filter({ hasText: String(start + 1) }).waitFor()
  // A second pointer taps "Measuring Strength" (the browser makes no click of a second touch):
  // the strength boxes turn to "--" under the first finger.
  await page.getByRole('radio', { name: '测力量' }).click()
  await strength.locator('.stepper.none').waitFor()
  await training.and(page.locator('[data-holding="false"]')).waitFor()
  // The first finger lifts, then a tap on "Measuring Speed" brings the boxes back.
  await fingers('touchEnd', [])
  await page.getByRole('radio', { name: '测速度' }).click()
  await value.waitFor()

  // The change reaches the machine once, with the value the boxes show: nothing pressed on.
  const change = await waitUntil(async () => {
    const sent = (await peers.machine.sent()).filter((m) => m.dataType === 'modifyPowerOrSpeed')
    return sent.find((m) => m.data.testMode === 'speed')
  }, 'the change of the measuring mode')
  const shown = Number(await value.textContent())
  assert.ok(shown <= start + 2, `the strength climbed to ${shown} from ${start}`)
  assert.equal(change.data.powerIn, shown)
  assert.equal(await training.getAttribute('data-holding'), 'false')
  const all = (await peers.machine.sent()).filter((m) => m.dataType === 'modifyPowerOrSpeed')
  assert.ok(all.every((m) => m.data.powerIn <= start + 2), JSON.stringify(all.map((m) => m.data.powerIn)))
  assert.deepEqual(problems, [])
})
