// The settings screen through the real page: start points dragged on the sliders reach the
// machine with their gap, the unit chosen here reaches the training screen, a member's record is
// saved to the cloud, and the debug member's origin correction.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { press, saveScreenshot, tapGuardOpen, tapGuardReopened, tapWindows, waitUntil } from './peers.mjs'
import { onRoute, usePeers } from './session.mjs'

const peers = usePeers()
const settingRoute = 'pages/home/setting'
const setting = (page) => page.locator('.screen.setting')
const sentOfType = async (type) => (await peers.machine.sent()).filter((m) => m.dataType === type)

// Opens the settings screen from the header's user menu ("系统设置" / "Setting").
async function openSettings(page, entry = '系统设置', from = 'pages/home/index') {
  await page.locator(`.layer[data-route="${from}"] .who`).click()
  await page.getByTestId('user-menu').getByRole('button', { name: entry }).click()
  await onRoute(page, settingRoute)
  await setting(page).and(page.locator('[data-loaded="true"]')).waitFor()
}

const shown = async (page, id) => Number(await page.getByTestId(id).textContent())

// Drags the slider's thumb to a little below `mm`, then steps it up with the arrow keys (one step,
// 1 mm) until it shows exactly `mm`: a member's coarse drag and fine touch. The drag stays short of
// the mark so that no intermediate rest lands within the gap of the other point.
async function dragTo(page, id, mm, { min, max }) {
  const slider = page.getByTestId(`${id}-slider`)
  const box = await slider.boundingBox()
  const thumb = await slider.evaluate((el) => parseFloat(getComputedStyle(el).getPropertyValue('--thumb')))
  // The thumb's centre runs from half a thumb inside one end of the track to half inside the other.
  const xOf = (position) => box.x + thumb / 2 + ((position - min) / (max - min)) * (box.width - thumb)
  const y = box.y + box.height / 2
  await page.mouse.move(xOf(Number(await slider.inputValue())), y)
  await page.mouse.down()
  await page.mouse.move(xOf((mm - 30) / 40), y, { steps: 12 })
  await page.mouse.up()
  // The console's answer to each move, before the next: a press on a stale reading would overshoot.
  const settled = () => waitUntil(async () => {
    const now = await shown(page, `${id}-value`)
    return now === Math.round(Number(await slider.inputValue()) * 40) && { now }
  }, 'the console showing the slider where it stands')
  assert.ok((await settled()).now < mm, 'the drag stops short of the mark')
  for (let i = 0; i < 200; i++) {
    const { now } = await settled()
    if (now === mm) return
    await slider.press(now < mm ? 'ArrowRight' : 'ArrowLeft')
  }
  assert.equal(await shown(page, `${id}-value`), mm)
}

test('a member drags the CON point near the ECC point: at rest the gap is applied and sent, leaving saves it', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.signIn(page, 27)
  await peers.machine.waitForConsole()
  await openSettings(page)
  await page.getByText('向心起点(mm):').waitFor()
  assert.equal(await shown(page, 'startOut-value'), 1400)
  await saveScreenshot(page, 'settings-member-fixed-zh')
  await peers.machine.control('traffic/clear')

  await dragTo(page, 'startIn', 1395, { min: 0, max: 99.75 })
  // Resting: the ECC point moves up to 10 mm above, and the pair goes to the machine.
  await page.getByTestId('startOut-value').filter({ hasText: '1405' }).waitFor()
  const sent = await waitUntil(async () => (await sentOfType('modifySetting')).find((m) => m.data.startIn === 1395), '"modifySetting" at rest')
  assert.deepEqual(sent, {
    dataType: 'modifySetting',
    data: { powerUnit: 'kg', sysMode: 'fixed', startIn: 1395, startOut: 1405, startPositionFlag: true, inertiaCompensationFlag: true, inertiaCompensationLevel: 2 },
    userId: 27,
  })
  // Only the rested positions travel: no send carries a CON point within 10 mm of its ECC point.
  for (const m of await sentOfType('modifySetting')) assert.ok(m.data.startOut - m.data.startIn >= 10, JSON.stringify(m.data))

  await fetch(`${peers.cloud.base}/control/requests`, { method: 'DELETE' })
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/home/index')
  await page.getByRole('status').filter({ hasText: '保存成功' }).waitFor()
  const saves = (await peers.cloud.requests()).filter((r) => r.target === '/api/fitness/sys/setting/save')
  assert.equal(saves.length, 1)
  const saved = JSON.parse(saves[0].body)
  assert.equal(saved.startIn, 1395)
  assert.equal(saved.startOut, 1405)
  assert.equal(saved.userId, 27)
  assert.equal(saved.deviceProfile, 'standard')  // the service's own field comes back unchanged
  assert.deepEqual(problems, [])
})

test('a visitor switches to lb: the machine hears it on leaving and the training screen shows lb, also from over a set', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.enterAsVisitor(page)
  await peers.machine.waitForConsole()
  await openSettings(page)
  // Auto mode: no ECC slider, the system's own text instead.
  await page.getByTestId('startOut-auto').filter({ hasText: '系统自动控制' }).waitFor()
  assert.equal(await page.getByTestId('startOut-slider').count(), 0)
  assert.equal(await page.getByTestId('tool').count(), 0)
  await saveScreenshot(page, 'settings-visitor-auto-zh')
  await peers.machine.control('traffic/clear')

  await page.locator('[data-row="powerUnit"]').getByText('lb', { exact: true }).click()
  await setting(page).and(page.locator('[data-unit="lb"]')).waitFor()
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/home/index')
  const sent = await waitUntil(async () => (await sentOfType('modifySetting')).at(-1), '"modifySetting" on leaving')
  assert.equal(sent.data.powerUnit, 'lb')
  assert.equal(sent.userId, 0)

  // The visitor's next set shows its strengths in pounds.
  await peers.machine.control('member?mode=manual')
  await press(page, page.getByRole('button', { name: '体能测试' }))
  await onRoute(page, 'pages/training/index')
  await page.locator('[data-parameter="powerIn"] .label', { hasText: '(lb)' }).waitFor()

  // Opened over the training screen, the unit chosen there reaches the boxes on the way back.
  await openSettings(page, '系统设置', 'pages/training/index')
  await page.locator('[data-row="powerUnit"]').getByText('kg', { exact: true }).click()
  await setting(page).and(page.locator('[data-unit="kg"]')).waitFor()
  await page.getByTestId('back').click()
  await onRoute(page, 'pages/training/index')
  await page.locator('[data-parameter="powerIn"] .label', { hasText: '(kg)' }).waitFor()
  assert.deepEqual(problems, [])
})

test('the debug member corrects the origin; the screen in English', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920, env: { VELMORK_DEBUG_USER_ID: '45' } })
  await page.getByRole('button', { name: 'English' }).click()
  await page.getByRole('button', { name: 'Visitor Login' }).waitFor()
  await peers.signIn(page, 45)
  await peers.machine.waitForConsole()
  await openSettings(page, 'Setting')
  await page.getByText('CON Starting Point(mm):').waitFor()
  await page.getByTestId('startOut-auto').filter({ hasText: 'Auto' }).waitFor()
  await saveScreenshot(page, 'settings-member-auto-en')

  await peers.machine.control('traffic/clear')
  await tapGuardOpen(page)
  const windows = await tapWindows(page)
  await page.getByTestId('tool').click()
  await page.getByTestId('tool').click()  // within the tap guard's second: dropped
  await waitUntil(async () => (await sentOfType('tool')).length === 1, '"tool" at the machine')
  // Once the guard has reopened the console has long handled the second tap.
  await tapGuardReopened(page, windows)
  assert.equal((await sentOfType('tool')).length, 1)
  assert.deepEqual(problems, [])
})

test('screenshots: the visitor in English and the member in Chinese, auto mode', async () => {
  const first = await peers.openConsole({ width: 1080, height: 1920 })
  let page = first.page
  await page.getByRole('button', { name: 'English' }).click()
  await press(page, page.getByRole('button', { name: 'Visitor Login' }))
  await onRoute(page, 'pages/home/index')
  await openSettings(page, 'Setting')
  await page.getByTestId('startOut-auto').filter({ hasText: 'Auto' }).waitFor()
  await saveScreenshot(page, 'settings-visitor-auto-en')
  await page.close()
  await first.console_.stop()

  ;({ page } = await peers.openConsole({ width: 1080, height: 1920 }))
  await peers.signIn(page, 31)
  await openSettings(page)
  await page.getByTestId('startOut-auto').filter({ hasText: '系统自动控制' }).waitFor()
  assert.equal(await setting(page).getAttribute('data-unit'), 'lb')
  await saveScreenshot(page, 'settings-member-auto-zh')
})
