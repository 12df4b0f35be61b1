// What lies on top, as the browser's own hit testing sees it, at the console's 1080×1920: every
// control of a menu, a dialog or an overlay is the element under its centre, the mode cards stay
// under everything drawn over them, and a start cannot be turned into another mode while it waits.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { consoleCaughtUp, press, saveScreenshot, tapGuardOpen } from './peers.mjs'
import { front, onRoute, usePeers } from './session.mjs'

const debugMember = 45

const peers = usePeers({ env: { VELMORK_DEBUG_USER_ID: String(debugMember) } })
const openConsole = () => peers.openConsole({ width: 1080, height: 1920 })
const signIn = (page, memberId) => peers.signIn(page, memberId)

// What the browser finds under the centre of each element of `locator`: the element itself (or
// something inside it), else a description of what covers it.
async function coverings(locator) {
  const found = []
  for (const element of await locator.all()) {
    found.push(await element.evaluate((el) => {
      const r = el.getBoundingClientRect()
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)
      if (hit && (hit === el || el.contains(hit))) return null
      const name = (e) => e ? `${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${(e.textContent ?? '').trim().slice(0, 30)}"` : 'nothing'
      return `${name(el)} is covered by ${name(hit)}`
    }))
  }
  return found.filter(Boolean)
}

async function assertOnTop(locator, what, { count } = {}) {
  await locator.first().waitFor() // the console's view reaches the page a moment after the tap
  // A menu that slides in is hit-tested where it comes to rest, not half-way in.
  await locator.first().evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => {}))))
  const n = await locator.count()
  assert.ok(n > 0, `${what}: nothing to check`)
  if (count !== undefined) assert.equal(n, count, what)
  assert.deepEqual(await coverings(locator), [], what)
}

const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height

test('every control of the header, its menus, its dialogs and the debug panels is on top over the mode cards', async () => {
  const { page, problems } = await openConsole()
  await signIn(page, debugMember)
  await peers.machine.waitForConsole()
  await page.getByTestId('link-status').filter({ hasText: '状态:success' }).waitFor()
  await front(page).waitFor()
  const header = page.locator('.layer[data-route="pages/home/index"] header')

  // The bar, the language panel and the debug panels over the stack of cards.
  await assertOnTop(header.locator('.bar button'), 'the header bar', { count: 3 })
  await assertOnTop(page.getByRole('button', { name: '简体中文' }), 'the language panel')
  await assertOnTop(page.getByRole('button', { name: 'English' }), 'the language panel')
  await assertOnTop(page.getByRole('button', { name: '监控' }), 'the monitor button')
  await assertOnTop(page.getByTestId('link-status'), 'the link status panel')
  const linkPanel = await page.getByTestId('link-status').boundingBox()
  for (const part of ['.title', '.who']) {
    assert.ok(!overlaps(linkPanel, await header.locator(`.bar ${part}`).boundingBox()), `the link panel leaves ${part} free`)
  }
  await saveScreenshot(page, 'layers-home-debug')

  // The monitor's list opens beside the link panel, below the member's name.
  await page.getByRole('button', { name: '监控' }).click()
  const list = page.locator('.monitor .list')
  await list.waitFor()
  const listBox = await list.boundingBox()
  assert.ok(!overlaps(listBox, linkPanel), 'the monitor list leaves the link panel free')
  assert.ok(!overlaps(listBox, await header.locator('.bar .who').boundingBox()), 'the monitor list leaves the name free')
  assert.ok(listBox.x + listBox.width <= 1080, 'the monitor list lies on the screen')
  await saveScreenshot(page, 'layers-monitor-open')
  await assertOnTop(list.locator('.entry, .empty').first(), 'the monitor list')
  await page.getByRole('button', { name: '监控' }).click()
  await list.waitFor({ state: 'detached' })

  // Panel menu: every entry over the cards; an entry switches the panel and closes the menu.
  await header.getByRole('button', { name: 'menu' }).click()
  await assertOnTop(page.getByTestId('panel-menu').locator('.panel-entry'), 'the panel menu', { count: 3 })
  await saveScreenshot(page, 'layers-panel-menu')
  await page.getByTestId('panel-menu').getByRole('button', { name: '训练模式' }).click()
  await page.getByTestId('panel-menu').waitFor({ state: 'detached' })

  // User menu, then its exit dialog.
  await header.locator('.bar .who').click()
  await assertOnTop(page.getByTestId('user-menu').locator('.user-entry'), 'the user menu', { count: 3 })
  await saveScreenshot(page, 'layers-user-menu')
  await page.getByTestId('user-menu').getByRole('button', { name: '退出登录' }).click()
  const exitDialog = page.getByRole('dialog', { name: '提示' })
  await exitDialog.waitFor()
  await assertOnTop(exitDialog.getByRole('button'), 'the exit dialog', { count: 2 })
  await saveScreenshot(page, 'layers-exit-dialog')
  await exitDialog.getByRole('button', { name: '取消' }).click()
  await exitDialog.waitFor({ state: 'detached' })
  await page.getByTestId('user-menu').waitFor({ state: 'detached' })

  // Six taps on the title open the address editor: the link panel must not take them.
  const title = header.locator('.bar .title')
  for (let tap = 0; tap < 6; ++tap) await title.click()
  const editor = page.getByRole('dialog', { name: '提示' })
  await editor.getByRole('textbox').waitFor()
  await assertOnTop(editor.getByRole('textbox'), 'the address editor field')
  await assertOnTop(editor.getByRole('button', { name: '确认' }), 'the address editor button')
  assert.equal(await editor.getByRole('textbox').inputValue(), peers.machine.url)
  await saveScreenshot(page, 'layers-address-editor')
  await editor.getByRole('button', { name: '确认' }).click()
  await editor.waitFor({ state: 'detached' })
  assert.deepEqual(problems, [])
})

test('the starting overlay covers the cards and the header, the alarm ticker and the monitor stay above it', async () => {
  const { page } = await openConsole()
  await signIn(page, debugMember)
  await peers.machine.waitForConsole()
  await page.getByTestId('link-status').filter({ hasText: '状态:success' }).waitFor()
  await peers.machine.control('alarm?name=EmergencyStop')
  const ticker = page.getByRole('alert').filter({ hasText: '急停报警' })
  await ticker.waitFor()

  await peers.machine.control('answer?exchange=start&result=none')
  const startButton = front(page).getByRole('button')
  const startBox = await startButton.boundingBox()
  await startButton.click()
  const overlay = page.getByRole('status').filter({ hasText: '启动中，请稍候' })
  await overlay.waitFor()

  // Whatever stood under the overlay is out of reach: the start button, the menu button, the title.
  const header = page.locator('.layer[data-route="pages/home/index"] header')
  const under = await page.evaluate((points) => points.map(([x, y]) => document.elementFromPoint(x, y)?.closest('.starting') !== null),
    [[startBox.x + startBox.width / 2, startBox.y + startBox.height / 2],
      ...await Promise.all(['.bar .icon-button', '.bar .title', '.bar .who'].map(async (s) => {
        const b = await header.locator(s).boundingBox()
        return [b.x + b.width / 2, b.y + b.height / 2]
      }))])
  assert.deepEqual(under, [true, true, true, true], 'the overlay takes every tap on the cards and the header')

  // The ticker lets taps through to what lies below; made hit-testable, it is the topmost.
  await page.addStyleTag({ content: '.alarm { pointer-events: auto !important; }' })
  await assertOnTop(ticker, 'the alarm ticker over the starting overlay')
  await assertOnTop(page.getByRole('button', { name: '监控' }), 'the monitor button over the starting overlay')
  await saveScreenshot(page, 'layers-starting-alarm')

  // The monitor stays usable during the start: its list, an entry's box and the box's close button.
  await page.getByRole('button', { name: '监控' }).click()
  const sentStart = page.getByRole('button', { name: /^sendSocket__.*__startTraining$/ })
  await assertOnTop(sentStart, 'the monitor entry of the start over the starting overlay')
  await sentStart.first().click()
  const box = page.getByRole('dialog', { name: /^sendSocket__.*__startTraining$/ })
  await assertOnTop(box.getByRole('button', { name: 'close' }), 'the monitor box over the starting overlay')
  await saveScreenshot(page, 'layers-starting-monitor-box')
  await box.getByRole('button', { name: 'close' }).click()
  await box.waitFor({ state: 'detached' })
})

test('a swipe and a tap on another card during a start leave the machine and the screen on the same mode', async () => {
  const { page, problems } = await openConsole()
  await signIn(page, 27) // a member with start calibration: the start waits a few seconds
  await page.getByRole('button', { name: 'Lena Hart' }).waitFor()
  await peers.machine.waitForConsole()
  await peers.machine.control('traffic/clear')
  await front(page).locator('.title', { hasText: '体能测试' }).waitFor()
  const card = await front(page).boundingBox()
  const startBox = await front(page).getByRole('button').boundingBox()

  await front(page).getByRole('button').click()
  const overlay = page.getByRole('status').filter({ hasText: '启动中，请稍候' })
  await overlay.waitFor()
  await tapGuardOpen(page) // the tap guard of the first start has reopened

  // Up on the card, which would bring M03 to the front, then a tap where its start button is.
  const x = card.x + card.width * 0.3
  const y = card.y + card.height * 0.4
  await page.mouse.move(x, y)
  await page.mouse.down()
  await page.mouse.move(x + 2, y - 150, { steps: 8 })
  await page.mouse.up()
  await page.mouse.click(startBox.x + startBox.width / 2, startBox.y + startBox.height / 2)
  assert.equal(await front(page).getAttribute('data-code'), 'M01')

  await onRoute(page, 'pages/training/index')
  const training = page.locator('.layer[data-route="pages/training/index"]')
  // Only the fitness test (M01) offers the measuring-mode choice on the training screen.
  await training.locator('.test-mode').waitFor()
  const starts = (await peers.machine.sent()).filter((m) => m.dataType === 'startTraining')
  assert.equal(starts.length, 1, 'one start went to the machine')
  assert.equal(starts[0].data.rule.code, 'FIT_TEST') // M01 in the launch data
  assert.equal(starts[0].data.rule.testMode, 'speed')
  assert.deepEqual(problems, [])
})

test('a gesture that begins beside the cards does not turn them', async () => {
  const { page } = await openConsole()
  await page.getByRole('button', { name: '访客登陆' }).click()
  await onRoute(page, 'pages/home/index')
  await front(page).waitFor()
  const card = await front(page).boundingBox()
  // Left of the stack, inside the carousel's area, moving up over the front card.
  const x = Math.max(4, card.x / 2)
  const y = card.y + card.height * 0.5
  await page.mouse.move(x, y)
  await page.mouse.down()
  await page.mouse.move(card.x + card.width * 0.3, y - 150, { steps: 8 })
  await page.mouse.up()
  await consoleCaughtUp(page)
  assert.equal(await front(page).getAttribute('data-code'), 'M01')

  // The same gesture begun on the card turns it.
  await page.mouse.move(card.x + card.width * 0.3, y)
  await page.mouse.down()
  await page.mouse.move(card.x + card.width * 0.3 + 2, y - 150, { steps: 8 })
  await page.mouse.up()
  await page.locator('.card[data-front="true"][data-code="M03"]').waitFor()
})

test('at 1080×1920 the toast leaves the visitor button free, the cards behind show their titles whole, standing alarms follow the language', async () => {
  // The cloud refuses a poll of the login code: its message shows as a toast on the login screen.
  const { page } = await openConsole()
  await page.locator('.frame[data-status="WAITING"]').waitFor()
  const fault = await fetch(`${peers.cloud.base}/control/faults`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ path: '/query/login/info', kind: 'refuse', msg: 'no code for now', count: 1 }),
  })
  assert.equal(fault.status, 200)
  const toast = page.locator('.toast', { hasText: 'no code for now' })
  await toast.waitFor()
  const visitor = page.getByRole('button', { name: '访客登陆' })
  assert.ok(!overlaps(await toast.boundingBox(), await visitor.boundingBox()), 'the toast leaves the visitor button free')
  await saveScreenshot(page, 'layers-login-toast')
  await press(page, visitor)
  await onRoute(page, 'pages/home/index')
  await front(page).waitFor()

  // The cards above the front card show their whole title in the strip left visible.
  const clipped = await page.evaluate(() => {
    const cards = [...document.querySelectorAll('.card')]
    const z = (c) => Number(getComputedStyle(c).zIndex)
    const problems = []
    for (const card of cards) {
      const title = card.querySelector('.title').getBoundingClientRect()
      const frontOfIt = cards.filter((other) => z(other) > z(card))
      for (const other of frontOfIt) {
        const box = other.getBoundingClientRect()
        const covers = box.top < title.bottom && title.top < box.bottom && box.left < title.right && title.left < box.right
        if (covers && title.top < box.top) problems.push(`${card.dataset.code}: title ${title.top}-${title.bottom} cut by ${other.dataset.code} at ${box.top}`)
      }
    }
    return problems
  })
  assert.deepEqual(clipped, [])
  await saveScreenshot(page, 'layers-home-visitor')

  // The home screen hears an alarm once (its "DeviceStatus"); a language switch re-renders it.
  await peers.machine.waitForConsole()
  await peers.machine.control('alarm?name=DoorOpened')
  await page.getByRole('alert').filter({ hasText: '控制柜门开' }).waitFor()
  await page.getByRole('button', { name: 'English' }).click()
  await page.getByRole('alert').filter({ hasText: 'Control cabinet door open' }).waitFor({ timeout: 3000 })
})
