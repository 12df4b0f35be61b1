// What the console offers beside the specified screens, through the real page: a set that ends by
// itself on velocity loss.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { press, readQrCode, saveScreenshot } from './peers.mjs'
import { front, onRoute, openPanel, usePeers } from './session.mjs'

const peers = usePeers({
  reset: async (p) => {
    await p.machine.control('fatigue?percent=0')
    await p.machine.control('tempo?factor=1')
  },
})

const training = (page) => page.locator('.screen.training')
const sentOfType = async (type) => (await peers.machine.sent()).filter((m) => m.dataType === type)

async function visitorInEnglish() {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await page.getByRole('button', { name: 'English' }).click()
  await press(page, page.getByRole('button', { name: 'Visitor Login' }))
  await onRoute(page, 'pages/home/index')
  return { page, problems }
}

async function startFitnessTest(page) {
  await peers.machine.waitForConsole()
  await front(page).locator('.title', { hasText: 'Fitness Test' }).waitFor()
  await page.getByRole('button', { name: 'Fitness Test' }).click()
  await onRoute(page, 'pages/training/index')
}

test('a set with a velocity-loss stop ends by itself when the member slows, and says why', async () => {
  const { page, problems } = await visitorInEnglish()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  // Each repetition a quarter slower than the one before: the speed setting caps the first few alike.
  await peers.machine.control('fatigue?percent=25')
  await startFitnessTest(page)

  await page.locator('.who').click()
  await page.getByRole('button', { name: 'Target' }).click()
  const goals = page.getByRole('dialog', { name: 'Target Setting' })
  const choice = goals.getByTestId('velocity-loss-choice')
  await choice.locator('.chip.on[data-loss="off"]').waitFor()  // off until the member picks one
  await choice.locator('[data-loss="20"]').click()
  await goals.getByRole('button', { name: 'Submit' }).click()
  await goals.waitFor({ state: 'detached' })

  await peers.machine.control('pull?count=16')
  // Nobody presses End: the console ends the set at the goal.
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor({ timeout: 30_000 })
  const note = await results.getByTestId('results-note').textContent()
  assert.match(note, /^Ended on velocity loss: VL (\d+) %$/)
  assert.ok(Number(note.match(/VL (\d+) %/)[1]) >= 20, note)
  assert.equal(await page.getByTestId('velocity-loss').textContent(), note.slice(note.indexOf('VL')))
  const count = Number(await training(page).getAttribute('data-count'))
  assert.ok(count >= 2 && count < 16, `ended after ${count} repetitions`)
  // The machine heard one end, as after End and its confirmation, with the goals it always gets.
  const ends = await sentOfType('closeTraining')
  assert.equal(ends.length, 1)
  assert.equal(ends[0].targetData.count, 16)
  assert.equal(await page.getByRole('dialog').filter({ hasText: "You haven't finished" }).count(), 0)
  await saveScreenshot(page, 'velocity-loss-results-en')
  await results.getByRole('button', { name: 'Delete Training History' }).click()
  await onRoute(page, 'pages/home/index')
  assert.deepEqual(problems, [])
})

test('the rest between sets: set in Settings, counted down on the results and at home, with a notice at its end', async () => {
  const { page, problems } = await visitorInEnglish()
  await page.locator('.layer[data-route="pages/home/index"] .who').click()
  await page.getByTestId('user-menu').getByRole('button', { name: 'Setting' }).click()
  await onRoute(page, 'pages/home/setting')
  const restRow = page.locator('[data-row="restSeconds"]')
  await restRow.getByTestId('rest-seconds').filter({ hasText: '90 s' }).waitFor()
  for (let shown = 75; shown >= 30; shown -= 15) {
    await restRow.getByRole('button', { name: 'minus' }).click()
    await restRow.getByTestId('rest-seconds').filter({ hasText: `${shown} s` }).waitFor()
  }
  assert.equal(await restRow.getByRole('button', { name: 'minus' }).isDisabled(), true)
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/home/index')

  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await startFitnessTest(page)
  await peers.machine.control('pull?count=2')
  await training(page).and(page.locator('[data-count="2"]')).waitFor()
  await press(page, page.locator('[data-action="closeTraining"]'))
  await page.getByRole('dialog').filter({ hasText: "You haven't finished" }).getByRole('button', { name: 'Confirm' }).click()
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  const onResults = results.getByTestId('results-rest')
  assert.match(await onResults.textContent(), /^Rest 0:(30|29|28)$/)
  await saveScreenshot(page, 'rest-results-en')
  // The rest holds nothing back: Save goes home at once, where the countdown goes on.
  await results.getByRole('button', { name: 'Save Training History' }).click()
  await onRoute(page, 'pages/home/index')
  const atHome = page.getByTestId('rest-timer')
  await atHome.waitFor()
  await saveScreenshot(page, 'rest-home-en')
  const before = Number(await atHome.getAttribute('data-seconds'))
  await page.locator(`[data-testid="rest-timer"]:not([data-seconds="${before}"])`).waitFor()
  assert.ok(Number(await atHome.getAttribute('data-seconds')) < before)
  // Still free to use: the menu opens over the countdown.
  await page.getByRole('button', { name: 'menu' }).click()
  const menu = page.getByTestId('panel-menu')
  await menu.waitFor()
  await menu.click({ position: { x: 1000, y: 1000 } })  // beside the menu closes it
  await menu.waitFor({ state: 'detached' })
  await page.getByRole('status').filter({ hasText: 'Rest is over, ready for the next set' }).waitFor({ timeout: 45_000 })
  await atHome.waitFor({ state: 'detached' })
  assert.deepEqual(problems, [])
})

test('a member who leaves the home screen untouched is warned, may stay, and is then signed out', async () => {
  // The times are configuration: three seconds each here instead of five minutes and thirty.
  const { page, problems } = await peers.openConsole({
    width: 1080, height: 1920, env: { VELMORK_IDLE_SIGN_OUT_S: '3', VELMORK_IDLE_WARNING_S: '3' },
  })
  await peers.signIn(page, 45)
  const warning = page.getByTestId('idle-warning')
  await warning.waitFor()
  assert.match(await warning.textContent(), /Signing out in|秒后退出登录/)
  await saveScreenshot(page, 'idle-warning')
  await warning.getByRole('button').click()
  await warning.waitFor({ state: 'detached' })
  assert.equal(await page.locator('.stack').getAttribute('data-top-route'), 'pages/home/index')
  // Left alone again: the warning, then the login screen, as the header's exit would leave it.
  await warning.waitFor()
  await onRoute(page, 'pages/login/index')
  await page.locator('.frame[data-status="WAITING"]').waitFor()
  assert.deepEqual(problems, [])
})

// The decoded code's lines of one kind ("rep", "row"), each split into its fields.
const linesOf = (text, kind) => text.split('\n').filter((l) => l.startsWith(`${kind},`)).slice(1).map((l) => l.split(',').slice(1))

test("a set's data goes to the phone as a QR code, from the results and again from the history", async () => {
  const { page, problems } = await visitorInEnglish()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await startFitnessTest(page)
  await peers.machine.control('pull?count=3')
  await training(page).and(page.locator('[data-count="3"]')).waitFor()
  await press(page, page.locator('[data-action="closeTraining"]'))
  await page.getByRole('dialog').filter({ hasText: "You haven't finished" }).getByRole('button', { name: 'Confirm' }).click()
  const results = page.getByTestId('history-detail')
  await results.and(page.locator('[data-mode="training"]')).waitFor()
  // What the pop-up shows, row by row: the code must carry the same.
  const shownRows = await results.locator('tbody tr').evaluateAll((rows) =>
    rows.map((r) => [r.dataset.row, ...[...r.querySelectorAll('td')].slice(1).map((td) => td.textContent.trim())]))

  await results.getByRole('button', { name: 'Send to Phone' }).click()
  const code = results.getByTestId('phone-code').locator('svg.qr')
  await code.waitFor()
  await saveScreenshot(page, 'phone-code-en')
  const decoded = await readQrCode(code)
  assert.equal(decoded, await code.getAttribute('aria-label'))  // what the console encoded, read as a camera would
  assert.match(decoded, /^velmork-set,1\nmode,M01\ndate,\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\n/)
  const reps = linesOf(decoded, 'rep')
  assert.deepEqual(reps.map((r) => r[0]), ['1', '2', '3'])
  for (const rep of reps) assert.ok(Number(rep[7]) > 0, `a mean CON speed in ${rep}`)
  // Every results row as the machine sent it; the pop-up writes "-" where the code leaves a field empty.
  const finish = { Yes: 'yes', No: 'no' }
  const rows = linesOf(decoded, 'row')
  assert.equal(rows.length, shownRows.length)
  for (const shown of shownRows) {
    const row = rows.find((r) => r[0] === shown[0])
    assert.ok(row, `row ${shown[0]}`)
    assert.deepEqual(row.slice(1).map((v) => (v === '' ? '-' : v)),
      shown.slice(1).map((v, i) => (i === 6 ? (finish[v] ?? v) : v)))
  }
  await results.getByRole('button', { name: 'Close' }).click()
  await results.getByTestId('phone-code').waitFor({ state: 'detached' })
  await results.getByRole('button', { name: 'Save Training History' }).click()
  await onRoute(page, 'pages/home/index')

  // From the history: the same set, its results rows (its repetitions are not kept).
  await openPanel(page, 1)
  await page.getByTestId('history-detail-button').first().click()
  const past = page.getByTestId('history-detail').and(page.locator('[data-mode="history"]'))
  await past.waitFor()
  await past.getByRole('button', { name: 'Send to Phone' }).click()
  const again = await readQrCode(past.getByTestId('phone-code').locator('svg.qr'))
  assert.equal(again.split('\n').slice(0, 3).join('\n'), decoded.split('\n').slice(0, 3).join('\n'))
  assert.deepEqual(linesOf(again, 'rep'), [])
  assert.deepEqual(linesOf(again, 'row'), rows)
  assert.deepEqual(problems, [])
})
