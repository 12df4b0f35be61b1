// One test file's session with the console's peers: the simulated machine controller, the local
// cloud service and Chromium started once for the file; a console (and its page) started per test
// and stopped after it whether it passed or not; the peers put back to their normal behaviour
// between tests. Also the steps most screens' tests share: signing in, entering as a visitor, the
// mode carousel's front card.
import { after, afterEach, before } from 'node:test'
import { launchBrowser, startConsole } from './console.mjs'
import { confirmOnPhone, press, startCloudDev, startMachineSim } from './peers.mjs'

export const onRoute = (page, route) => page.waitForSelector(`.stack[data-top-route="${route}"]`)
export const front = (page) => page.locator('.card[data-front="true"]')

// One pointer gesture on the front card, away from its start button, `dy` pixels vertically.
export async function swipe(page, dy) {
  const box = await front(page).boundingBox()
  const x = box.x + box.width * 0.3
  const y = box.y + box.height * 0.4
  await page.mouse.move(x, y)
  await page.mouse.down()
  await page.mouse.move(x + 2, y + dy, { steps: 8 })
  await page.mouse.up()
}

// The home screen's panel `panel` (0 modes, 1 history, 2 plans) through the header's menu.
export async function openPanel(page, panel) {
  await page.getByRole('button', { name: 'menu' }).click()
  await page.getByTestId('panel-menu').locator('.panel-entry').nth(panel).click()
  await page.locator(`.screen.home[data-panel="${panel}"]`).waitFor()
}

// env: added to every console of the file. reset: an async step after the standard reset.
export function usePeers({ env = {}, reset } = {}) {
  let cleanups = []
  const peers = {
    machine: undefined,
    cloud: undefined,
    browser: undefined,

    // Runs `fn` after the current test, newest first.
    cleanup(fn) {
      cleanups.push(fn)
    },

    // A console on the peers and a page on it, showing the login screen. `stateDir`: a folder the
    // test owns, so that a second console finds what the first stored.
    async openConsole({ stateDir, env: extraEnv = {}, width = 540, height = 960 } = {}) {
      const console_ = await startConsole(
        { VELMORK_MACHINE_URL: peers.machine.url, VELMORK_CLOUD_BASE: peers.cloud.base, ...env, ...extraEnv },
        { stateDir },
      )
      peers.cleanup(() => console_.stop())
      const page = await peers.browser.newPage({ viewport: { width, height } })
      peers.cleanup(() => page.close())
      const problems = []
      page.on('pageerror', (e) => problems.push(String(e)))
      await page.goto(console_.url)
      await onRoute(page, 'pages/login/index')
      return { page, problems, console_ }
    },

    // Signs in as `memberId` through the phone page, with the scan id the login code carries.
    async signIn(page, memberId) {
      await page.locator('.frame[data-status="WAITING"]').waitFor()
      const { scanId } = JSON.parse(await page.locator('.frame svg').getAttribute('aria-label'))
      await confirmOnPhone(peers.browser, peers.cloud.base, memberId, scanId)
      await onRoute(page, 'pages/home/index')
      return scanId
    },

    // A new plan group with one plan, made for `memberId` on the local cloud's phone page.
    async addPlanOnPhone(memberId, fields) {
      const phone = await peers.browser.newPage({ viewport: { width: 400, height: 900 } })
      try {
        await phone.goto(`${peers.cloud.base}/phone?member=${memberId}`)
        for (const [name, value] of Object.entries(fields)) {
          const input = phone.locator(`form[action="/phone/plan"] [name="${name}"]`)
          if ((await input.evaluate((e) => e.tagName)) === 'SELECT') await input.selectOption(value)
          else await input.fill(value)
        }
        await phone.getByRole('button', { name: 'Add plan' }).click()
        await phone.locator('#note', { hasText: 'plan added' }).waitFor()
      } finally {
        await phone.close()
      }
    },

    async enterAsVisitor(page) {
      await press(page, page.getByRole('button', { name: '访客登陆' }))
      await onRoute(page, 'pages/home/index')
    },
  }

  before(async () => {
    peers.machine = await startMachineSim()
    peers.cloud = await startCloudDev()
    peers.browser = await launchBrowser()
  })
  afterEach(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup()
    cleanups = []
    await peers.machine?.control('clear-alarm')
    await peers.machine?.control('answer?exchange=start&result=normal')
    await peers.machine?.control('member?mode=auto')
    if (peers.cloud) await fetch(`${peers.cloud.base}/control/faults`, { method: 'DELETE' })
    await reset?.(peers)
  })
  after(async () => {
    await peers.browser?.close()
    await peers.machine?.stop()
    await peers.cloud?.stop()
  })
  return peers
}
