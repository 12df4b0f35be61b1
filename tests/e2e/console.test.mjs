import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { launchBrowser, startConsole } from './console.mjs'
import { press as pressGuarded } from './peers.mjs'

let console_
let browser

before(async () => {
  console_ = await startConsole()
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  await console_?.stop()
})

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 540, height: 960 } })
  const problems = []
  // Every policy violation the page meets, whichever way the browser reports it.
  await page.addInitScript(() => {
    window.__violations = []
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`))
  })
  page.on('console', (m) => {
    if (m.type() === 'error' || /Content Security Policy/i.test(m.text())) problems.push(m.text())
  })
  page.on('pageerror', (e) => problems.push(String(e)))
  return { page, problems }
}

const top = (page) => page.locator('.stack').getAttribute('data-top-route')

test('the page loads under its content policy and shows the login route', async () => {
  const { page, problems } = await openPage()
  const response = await page.goto(console_.url)
  assert.match(response.headers()['content-security-policy'], /script-src 'unsafe-eval' 'self' 'sha256-/)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  await page.getByText('访客登陆').waitFor()
  assert.deepEqual(await page.evaluate(() => window.__violations), [])
  assert.deepEqual(problems, [])
  assert.equal(await page.evaluate(() => document.title), 'VelMork')
  // Design units: 2160 across the window, rounded down to whole pixels (540 px wide here).
  const sizes = await page.evaluate(() => ({
    caption: getComputedStyle(document.querySelector('.login .caption')).fontSize, // 60 units
    hint: getComputedStyle(document.querySelector('.login .hint')).height, // 90 units
  }))
  assert.deepEqual(sizes, { caption: '15px', hint: '22px' })
  // The dark theme with the CJK font stack.
  const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily)
  assert.match(font, /^"Microsoft YaHei", "WenQuanYi Micro Hei"/)
  await page.close()
})

test('the token stays with the run: out of the address bar, in a cookie for the run\'s own host only', async () => {
  const { page, problems } = await openPage()
  const printed = new URL(console_.url)
  assert.match(printed.hostname, /^[0-9a-f]{16}\.localhost$/)
  await page.goto(console_.url)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  assert.equal(page.url(), `http://${printed.host}/`)
  const cookies = await page.context().cookies()
  assert.deepEqual(cookies.map((c) => [c.domain, c.httpOnly, c.sameSite]), [[printed.hostname, true, 'Strict']])
  assert.equal(await page.evaluate(() => document.cookie), '')
  // A reload is served from the cookie alone.
  await page.reload()
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  // The plain loopback address with the token goes on to the run's own name.
  const viaLoopback = `http://127.0.0.1:${printed.port}/?token=${printed.searchParams.get('token')}`
  await page.goto(viaLoopback)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  assert.equal(page.url(), `http://${printed.host}/`)
  assert.deepEqual(problems, [])
  await page.close()
})

test('page errors are forwarded to the console', async () => {
  const { page } = await openPage()
  await page.goto(console_.url)
  await page.waitForSelector('.stack[data-top-route]')
  await page.evaluate(() => setTimeout(() => { throw new Error('forwarded-e2e-error') }))
  for (let i = 0; i < 50 && !console_.log().includes('forwarded-e2e-error'); i++) await page.waitForTimeout(100)
  assert.match(console_.log(), /page error: .*forwarded-e2e-error/)
  await page.close()
})

test('the page moves between the screens as the console tells it', async () => {
  const { page, problems } = await openPage()
  await page.goto(console_.url)
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  const press = (locator) => pressGuarded(page, locator)
  await press(page.getByRole('button', { name: '访客登陆' }))
  assert.equal(await top(page), 'pages/home/index')

  await page.getByRole('button', { name: '访客' }).click() // the user menu opens on the page alone
  await press(page.getByRole('button', { name: '系统设置' }))
  assert.equal(await top(page), 'pages/home/setting')
  assert.equal(await page.locator('.layer').count(), 2) // the home screen stays below

  await page.locator('[data-action="back"] >> visible=true').click() // back is not guarded
  await page.waitForSelector('.stack[data-top-route="pages/home/index"]')
  assert.equal(await top(page), 'pages/home/index')

  await page.getByRole('button', { name: '访客' }).click() // the user menu opens on the page alone
  await page.getByRole('button', { name: '退出登录' }).click() // asks first
  await page.getByRole('button', { name: '退出登陆' }).click()
  await page.waitForSelector('.stack[data-top-route="pages/login/index"]')
  assert.equal(await top(page), 'pages/login/index')
  assert.deepEqual(await page.evaluate(() => window.__violations), [])
  assert.deepEqual(problems, [])
  await page.close()
})

test('the host answers greet and the application version through the bridge', async () => {
  const { page } = await openPage()
  await page.goto(console_.url)
  await page.waitForSelector('.stack[data-top-route]')
  // The page's own bridge object is not global; a second socket from the same origin is what a
  // page would open.
  const answers = await page.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/bridge`)
    await new Promise((r) => (ws.onopen = r))
    const ask = (id, cmd, args) =>
      new Promise((r) => {
        ws.addEventListener('message', function on(m) {
          const message = JSON.parse(m.data)
          if (message.kind === 'reply' && message.id === id) {
            ws.removeEventListener('message', on)
            r(message)
          }
        })
        ws.send(JSON.stringify({ kind: 'invoke', id, cmd, args }))
      })
    return [await ask(1, 'greet', { name: 'Ann' }), await ask(2, 'foo', {}), await ask(3, 'plugin:app|version', {})]
  })
  assert.match(answers[0].result, /Ann/)
  assert.equal(answers[1].error, 'command foo not found')
  assert.equal(answers[2].result, '0.3.3')
  await page.close()
})

test('a service stop ends the console in order: exit status 0, its temporary files gone', async () => {
  const temporary = mkdtempSync(join(tmpdir(), 'velmork-e2e-tmp-'))
  try {
    for (const signal of ['SIGTERM', 'SIGINT']) {
      const run = await startConsole({ TMPDIR: temporary })
      assert.ok(readdirSync(temporary).length > 0, 'the console keeps its tone under TMPDIR')
      const ended = new Promise((resolve) => run.child.on('exit', (code, by) => resolve({ code, by })))
      run.child.kill(signal)
      assert.deepEqual(await ended, { code: 0, by: null }, `${signal} ends the program through its own exit`)
      assert.deepEqual(readdirSync(temporary), [])
      await run.stop()
    }
  } finally {
    rmSync(temporary, { recursive: true, force: true })
  }
})

test('a second console on the same state folder says so and ends without starting', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-e2e-lock-'))
  try {
    const first = await startConsole({}, { stateDir })
    try {
      const second = await startConsole({}, { stateDir }).then(
        (run) => ({ started: run }),
        (error) => ({ error: String(error) }),
      )
      if (second.started) await second.started.stop()
      assert.ok(!second.started, 'the second console started beside the first')
      assert.match(second.error, /the console ended \(1\)/)
      assert.match(second.error, /another console \(process \d+\) runs on the state folder /)
    } finally {
      await first.stop()
    }
    // Once the first has ended, a console starts on the folder again.
    const again = await startConsole({}, { stateDir })
    await again.stop()
  } finally {
    rmSync(stateDir, { recursive: true, force: true })
  }
})
