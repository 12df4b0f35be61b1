// Every screen and dialog of the console, walked in both languages at the console's 1080×1920,
// held to the page's visual rules: no text under 24 px (but the few sizes a screen's own rule
// fixes, marked data-fixed-size), no control under 64×64 px, no text cut off by its box, no
// text over another text, no English word broken across lines and no bracket opened on one line
// and closed on the next, no mode card's text over its drawing. A screenshot of each state lands
// in tests/e2e/screens (not committed) to be looked at.
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { test } from 'node:test'
import { promisify } from 'node:util'
import { barPoint } from './charts-helpers.mjs'
import { waitUntil } from './peers.mjs'
import { front, onRoute, openPanel, usePeers } from './session.mjs'

const shots = join(import.meta.dirname, 'screens')
const peers = usePeers({ reset: (p) => p.machine.control('tempo?factor=1') })

// What breaks the rules in the page as it stands: one line per fault, with the text concerned.
function auditPage() {
  const faults = []
  const minText = 24
  const minTarget = 64
  const name = (el) => {
    const text = (el.innerText ?? el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 40)
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} "${text}"`
  }
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e)
      if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) return false
    }
    const r = el.getBoundingClientRect()
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth
  }
  // Seen by a member: the element (or one inside it) is what lies under the point.
  const seenAt = (el, x, y) => {
    const hit = document.elementFromPoint(x, y)
    return hit !== null && (hit === el || el.contains(hit) || hit.contains(el))
  }
  const fixed = (el) => el.closest('[data-fixed-size]') !== null
  // The debug member's panels are the service's tools, not the members' screens.
  const debug = (el) => el.closest('[data-testid="link-status"], .monitor') !== null

  // Texts: every visible text node, with its element and the boxes of its lines.
  const texts = []
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const value = node.nodeValue.trim()
    const el = node.parentElement
    if (!value || !el || debug(el) || !shown(el) || el.closest('svg, script, style')) continue
    const range = document.createRange()
    range.selectNodeContents(node)
    const lines = [...range.getClientRects()].filter((r) => r.width > 1 && r.height > 1)
    if (!lines.length) continue
    // A text under a dialog or a covering card is not read: only what is seen counts.
    const seen = lines.some((r) => seenAt(el, r.x + r.width / 2, r.y + r.height / 2))
    if (!seen) continue
    texts.push({ node, el, value, lines })
    const size = parseFloat(getComputedStyle(el).fontSize)
    if (size < minText - 0.01 && !fixed(el)) faults.push(`text of ${size} px: ${name(el)}`)

    // Where the lines break: between two letters of a word, or inside brackets.
    if (lines.length > 1 || node.nodeValue.length > 1) {
      const text = node.nodeValue
      let top = null
      const breaks = []
      for (let i = 0; i < text.length; i++) {
        if (/\s/.test(text[i])) continue
        const r = document.createRange()
        r.setStart(node, i)
        r.setEnd(node, i + 1)
        const box = r.getBoundingClientRect()
        if (box.height === 0) continue
        if (top !== null && box.top > top + box.height / 2) breaks.push(i)
        top = box.top
      }
      for (const at of breaks) {
        let before = at - 1
        while (before >= 0 && /\s/.test(text[before])) before--
        const wordBreak = before === at - 1 && /[A-Za-z0-9]/.test(text[before]) && /[A-Za-z0-9]/.test(text[at])
        if (wordBreak) faults.push(`a word broken across lines at "${text.slice(Math.max(0, at - 8), at)}|${text.slice(at, at + 8)}": ${name(el)}`)
        const head = text.slice(0, at)
        const open = (head.match(/[(（【\[]/g) ?? []).length - (head.match(/[)）】\]]/g) ?? []).length
        if (open > 0) faults.push(`brackets broken across lines at "${text.slice(Math.max(0, at - 8), at)}|${text.slice(at, at + 8)}": ${name(el)}`)
      }
    }
    // Cut off: the text runs past its own box, which hides the rest.
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const s = getComputedStyle(e)
      if (s.overflowX === 'hidden' || s.overflowX === 'clip' || s.textOverflow === 'ellipsis') {
        if (e.scrollWidth > e.clientWidth + 1 && (s.overflowY === 'hidden' || s.overflowY === 'clip' || s.overflowY === 'visible')) {
          if (!e.matches('.card, .picture-slot, .screen, .layer, .stack, #app, .carousel, .box, .ground')) faults.push(`text cut off by its box: ${name(e)}`)
        }
        break
      }
    }
  }

  // Texts over texts: two lines of different texts that share more than a sliver, both seen.
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i]
      const b = texts[j]
      if (a.el === b.el) continue
      for (const ra of a.lines) {
        for (const rb of b.lines) {
          const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left)
          const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top)
          if (w > 2 && h > Math.min(ra.height, rb.height) * 0.25) {
            faults.push(`"${a.value.slice(0, 30)}" overlaps "${b.value.slice(0, 30)}"`)
          }
        }
      }
    }
  }

  // Controls: every one a finger can reach is at least 64 × 64 px.
  const controls = document.querySelectorAll("button, [role='button'], [role='radio'], [role='option'], [role='switch'], input, select, a[href]")
  for (const el of controls) {
    if (debug(el) || fixed(el) || !shown(el) || el.disabled) continue
    const r = el.getBoundingClientRect()
    if (!seenAt(el, r.x + r.width / 2, r.y + r.height / 2)) continue
    if (r.width < minTarget - 0.5 || r.height < minTarget - 0.5) faults.push(`control of ${Math.round(r.width)}×${Math.round(r.height)} px: ${name(el)}`)
  }

  // The front mode card: its texts beside its drawing, not over it.
  const card = document.querySelector('.card[data-front="true"]')
  const drawing = card?.querySelector('.picture')
  if (card && drawing) {
    const d = drawing.getBoundingClientRect()
    for (const el of card.querySelectorAll('.title, .description')) {
      const r = el.getBoundingClientRect()
      const range = document.createRange()
      range.selectNodeContents(el)
      for (const line of range.getClientRects()) {
        if (line.right > d.left + 1 && line.left < d.right - 1 && line.bottom > d.top + 1 && line.top < d.bottom - 1) {
          faults.push(`card text over its drawing: ${name(el)}`)
          break
        }
      }
      if (r.right > card.getBoundingClientRect().right + 1) faults.push(`card text past the card: ${name(el)}`)
    }
  }
  return [...new Set(faults)]
}

// The page settled: no animation still running (a sliding menu, a card moving), fonts loaded.
async function settle(page) {
  await page.evaluate(async () => {
    await document.fonts.ready
    await Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
      .map((a) => a.finished.catch(() => {})))
  })
}

// A tap the tap guard may drop (a guarded control shortly after another): tapped again until
// what it should bring is there.
async function tapUntil(page, locator, brought, what) {
  await waitUntil(async () => {
    if (await brought.count()) return true
    await locator.click()
    try {
      await brought.first().waitFor({ timeout: 1500 })
      return true
    } catch {
      return false
    }
  }, what, 20_000)
}

function walker(page, language) {
  const faults = []
  return {
    faults,
    async check(state) {
      await settle(page)
      mkdirSync(shots, { recursive: true })
      await page.screenshot({ path: join(shots, `${language}-${state}.png`) })
      for (const fault of await page.evaluate(auditPage)) faults.push(`${language} ${state}: ${fault}`)
    },
  }
}

const texts = {
  zh: { english: false, visitor: '访客登陆', setting: '系统设置', target: '目标设置', exit: '退出登录', cancel: '取消', confirm: '确认', close: '关闭', continue: '继续训练', del: '删除训练历史' },
  en: { english: true, visitor: 'Visitor Login', setting: 'Setting', target: 'Target', exit: 'Exit login', cancel: 'Cancel', confirm: 'Confirm', close: 'Close', continue: 'Continue', del: 'Delete Training History' },
}

for (const language of ['zh', 'en']) {
  test(`every screen and dialog in ${language === 'zh' ? 'Chinese' : 'English'} keeps the page's sizes and gives every text its room`, async () => {
    const t = texts[language]
    // Two sets a visitor saved on this station, for the visitor's history at the end.
    const stateDir = mkdtempSync(join(tmpdir(), 'velmork-screens-'))
    peers.cleanup(() => rmSync(stateDir, { recursive: true, force: true }))
    const first = await peers.openConsole({ stateDir })
    await first.console_.stop()
    const rows = ['power', 'pull', 'speed', 'pos', 'energe', 'rfd', 'coast', 'count'].map((type, i) => ({
      type, targetVal: [6500, 240, 10, 50, 1650, 10500, 10, 16][i], inVal: 1234.56, outVal: 987.65, maxVal: 412.7, avgVal: 260.1, allVal: 2222.21, finishVal: i === 6 ? 'yes' : 'no',
    }))
    const saved = ['M05', 'M08'].map((planType, i) => ({
      planType, planName: '', trainingEndTime: `2026-12-0${i + 1} 09:30:00`, totalCount: 16, currentCount: 9 + i,
      speedIn: 0.5, speedOut: 0.4, powerIn: 22.5, powerOut: 17.5, tableData: rows,
    }))
    await promisify(execFile)('sqlite3', [join(stateDir, 'local-state.db'),
      `INSERT OR REPLACE INTO kv(key, value) VALUES('trainHistoryList', '${JSON.stringify(saved)}')`])
    const { page, problems } = await peers.openConsole({ stateDir, width: 1080, height: 1920 })
    const walk = walker(page, language)
    const home = page.locator('.layer[data-route="pages/home/index"]')
    const header = home.locator('header')
    if (t.english) await page.getByRole('button', { name: 'English' }).click()
    await page.locator('.frame[data-status="WAITING"]').waitFor()
    await page.getByRole('button', { name: t.visitor }).waitFor()
    await walk.check('login')

    // A member with plans and a past training.
    await peers.signIn(page, 27)
    await front(page).waitFor()
    await walk.check('home-modes')
    for (let turn = 1; turn < 8; turn++) {
      const before = await front(page).getAttribute('data-code')
      await page.locator('.carousel').evaluate(() => {})
      const box = await front(page).boundingBox()
      await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4)
      await page.mouse.down()
      await page.mouse.move(box.x + box.width * 0.3 + 2, box.y + box.height * 0.4 - 150, { steps: 8 })
      await page.mouse.up()
      await waitUntil(async () => (await front(page).getAttribute('data-code')) !== before, 'the next card in front')
      await walk.check(`home-card-${await front(page).getAttribute('data-code')}`)
    }
    await header.getByRole('button', { name: 'menu' }).click()
    await page.getByTestId('panel-menu').waitFor()
    await walk.check('panel-menu')
    await page.getByTestId('panel-menu').locator('.panel-entry').nth(1).click()
    await page.locator('.screen.home[data-panel="1"]').waitFor()
    await page.getByTestId('history-row').first().waitFor()
    await walk.check('history')
    await page.getByTestId('history-detail-button').first().click()
    const detail = page.getByTestId('history-detail')
    await detail.locator('tr[data-row="count"]').waitFor()
    await walk.check('history-detail')
    await detail.getByRole('button', { name: t.close }).click()
    await detail.waitFor({ state: 'detached' })

    await openPanel(page, 2)
    await page.getByTestId('plan-row').first().waitFor()
    await walk.check('plans')
    await page.getByTestId('plan-group-delete').first().click()
    const planDialog = page.getByTestId('plan-delete-dialog')
    await planDialog.waitFor()
    await walk.check('plan-delete')
    await planDialog.locator('[data-button="cancel"]').click()
    await planDialog.waitFor({ state: 'detached' })

    await header.locator('.bar .who').click()
    await page.getByTestId('user-menu').waitFor()
    await walk.check('user-menu')
    await page.getByTestId('user-menu').getByRole('button', { name: t.exit }).click()
    const exitDialog = page.getByRole('dialog').filter({ has: page.locator('[data-button="confirm"]') })
    await exitDialog.waitFor()
    await walk.check('exit-dialog')
    await exitDialog.locator('[data-button="cancel"]').click()
    await exitDialog.waitFor({ state: 'detached' })
    await page.getByTestId('user-menu').waitFor({ state: 'detached' })

    for (let tap = 0; tap < 6; ++tap) await header.locator('.bar .title').click()
    const editor = page.getByRole('dialog', { name: '提示' })
    await editor.getByRole('textbox').waitFor()
    await walk.check('address-editor')
    await editor.getByRole('button', { name: '确认' }).click()
    await editor.waitFor({ state: 'detached' })

    await header.locator('.bar .who').click()
    await tapUntil(page, page.getByTestId('user-menu').getByRole('button', { name: t.setting }), page.locator('.screen.setting[data-loaded="true"]'), 'the settings screen')
    await walk.check('settings')
    await tapUntil(page, page.getByTestId('back'), page.locator('.stack[data-top-route="pages/home/index"]'), 'back home')

    // A start with the member's calibration: the starting overlay with its prompt, then training.
    await openPanel(page, 0)
    await peers.machine.waitForConsole()
    await peers.machine.control('member?mode=manual')
    await peers.machine.control('tempo?factor=8')
    await tapUntil(page, front(page).locator('.start'), page.locator('.starting'), 'the starting overlay')
    await page.locator('.starting .prompt').filter({ hasText: /\S/ }).first().waitFor()
    await walk.check('starting')
    await onRoute(page, 'pages/training/index')
    const training = page.locator('.screen.training')
    await peers.machine.control('pull?count=3')
    await page.locator('.screen.training[data-count="3"]').waitFor({ timeout: 60_000 })
    await barPoint(page, 2)
    await walk.check('training-board')

    await tapUntil(page, training.locator('[data-action="handledToggle"]'), page.locator('.screen.training[data-toggle="scatter"]'), 'the trajectory')
    await walk.check('training-trajectory')
    await page.getByTestId('axis-y').click()
    await page.getByRole('dialog').getByRole('option').first().waitFor()
    await walk.check('training-axis-choice')
    await page.getByRole('dialog').locator('[data-button="cancel"]').click()
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    await tapUntil(page, training.locator('[data-action="handledToggle"]'), page.locator('.screen.training[data-toggle="board"]'), 'the board')

    await page.getByTestId('column-indicator').click()
    await page.getByRole('dialog').getByRole('option').first().waitFor()
    await walk.check('training-indicator-choice')
    await page.getByRole('dialog').locator('[data-button="cancel"]').click()
    await page.getByRole('dialog').waitFor({ state: 'detached' })

    await training.locator('.who').click()
    await page.getByTestId('user-menu').getByRole('button', { name: t.target }).click()
    await page.getByTestId('goal-dialog').waitFor()
    await walk.check('training-goals')
    await page.getByTestId('goal-dialog').getByRole('button', { name: 'close' }).click()
    await page.getByTestId('goal-dialog').waitFor({ state: 'detached' })
    await page.getByTestId('user-menu').waitFor({ state: 'detached' })

    const { x, y } = await barPoint(page, 1)
    await page.mouse.move(x, y)
    await page.mouse.down()
    const deleteConfirm = page.getByRole('dialog').filter({ has: page.locator('[data-button="confirm"]') })
    await deleteConfirm.waitFor()
    await page.mouse.up()
    await walk.check('training-delete-confirm')
    await deleteConfirm.locator('[data-button="cancel"]').click()
    await deleteConfirm.waitFor({ state: 'detached' })

    await tapUntil(page, training.locator('[data-action="stopTraining"]'), page.getByTestId('history-detail').and(page.locator('[data-mode="stop"]')), 'the paused results')
    await page.getByTestId('history-detail').locator('tr[data-row="count"] td').nth(6).filter({ hasText: /\d/ }).waitFor()
    await walk.check('training-paused')
    await page.getByTestId('history-detail').getByRole('button', { name: t.continue }).click()
    await page.getByTestId('history-detail').waitFor({ state: 'detached' })

    await tapUntil(page, training.locator('[data-action="closeTraining"]'), page.getByRole('dialog').filter({ has: page.locator('[data-button="confirm"]') }), 'the early-end question')
    await walk.check('training-end-confirm')
    await page.getByRole('dialog').locator('[data-button="confirm"]').click()
    const results = page.getByTestId('history-detail').and(page.locator('[data-mode="training"]'))
    await results.locator('tr[data-row="count"] td').nth(6).filter({ hasText: /\d/ }).waitFor({ timeout: 20_000 })
    await walk.check('training-results')
    await results.getByRole('button', { name: t.del }).click()
    await onRoute(page, 'pages/home/index')

    // An alarm over the home screen.
    await peers.machine.control('alarm?name=EmergencyStop')
    await page.getByRole('alert').waitFor()
    await walk.check('home-alarm')
    await peers.machine.control('clear-alarm')
    await page.getByRole('alert').waitFor({ state: 'detached' })

    // A visitor's screens: the plan hint and the empty history.
    await header.locator('.bar .who').click()
    await page.getByTestId('user-menu').getByRole('button', { name: t.exit }).click()
    await page.getByRole('dialog').locator('[data-button="confirm"]').click()
    await onRoute(page, 'pages/login/index')
    await tapUntil(page, page.getByRole('button', { name: t.visitor }), page.locator('.stack[data-top-route="pages/home/index"]'), 'the home screen')
    await openPanel(page, 2)
    await page.getByTestId('plan-hint').waitFor()
    await walk.check('plans-visitor')
    await openPanel(page, 1)
    await page.getByTestId('history-row').nth(1).waitFor()
    // Under the list, the newest set's results.
    await page.getByTestId('history-latest').locator('tr[data-row="count"]').waitFor()
    await walk.check('history-visitor')

    assert.deepEqual(walk.faults, [])
    assert.deepEqual(problems, [])
  })
}

test('a pressed control shows it is pressed, and a tap the tap guard drops marks its control', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  const visitor = page.getByRole('button', { name: texts.zh.visitor })
  await visitor.waitFor()
  // Held down, the button darkens and gives; let go, it is as before.
  const look = () => visitor.evaluate((el) => `${getComputedStyle(el).filter} ${getComputedStyle(el).scale}`)
  const idle = await look()
  const box = await visitor.boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await page.mouse.down()
  const pressed = await look()
  await page.mouse.move(4, 4)
  await page.mouse.up()
  assert.notEqual(pressed, idle)
  assert.match(pressed, /brightness/)
  await waitUntil(async () => (await look()) === idle, 'the button as before once let go') // it eases back

  await visitor.click()
  await onRoute(page, 'pages/home/index')
  await peers.machine.waitForConsole()
  await tapUntil(page, front(page).locator('.start'), page.locator('.stack[data-top-route="pages/training/index"]'), 'the training screen')
  // Two taps on Switch Chart at once: the first switches, the guard drops the second, and the
  // button says so.
  const toggle = page.locator('[data-action="handledToggle"]')
  await page.locator('.screen.training[data-toggle="board"]').waitFor()
  await toggle.dblclick()
  await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
  await page.locator('[data-action="handledToggle"][data-refused="1"]').waitFor()
  assert.equal(await page.locator('.screen.training').getAttribute('data-toggle'), 'scatter')
  assert.deepEqual(problems, [])
})
