// A plan set's results that the cloud did not take while their member was at the console: they
// go out later only in that member's session, nothing they bring back is shown to the next
// person, and a session that ran out meanwhile hands them on to the member's next sign-in.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { waitUntil } from './peers.mjs'
import { onRoute, openPanel, usePeers } from './session.mjs'

const peers = usePeers({ reset: (p) => p.machine.control('tempo?factor=1') })
const closePath = '/TrainingAction/close'

async function cloudControl(path, body = {}) {
  const response = await fetch(`${peers.cloud.base}/control/${path}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  })
  assert.equal(response.status, 200, `control ${path}`)
}

const closes = async () => (await peers.cloud.requests()).filter((r) => r.path === closePath)
const tokenOf = (request) => request.headers['x-tambrel-token']

// Every toast the page shows from now on, in order.
async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = []
    // A toast already up belongs to what came before (the member's own "Saved").
    const seen = new WeakSet(document.querySelectorAll('.toast'))
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll('.toast')) {
        if (!seen.has(toast)) {
          seen.add(toast)
          window.__toasts.push(toast.textContent.trim())
        }
      }
    }).observe(document.body, { childList: true, subtree: true })
  })
}
const toasts = (page) => page.evaluate(() => window.__toasts)

async function exitLogin(page) {
  const header = page.locator('.layer[data-route="pages/home/index"] header')
  await header.locator('.bar .who').click()
  await page.getByTestId('user-menu').getByRole('button', { name: '退出登录' }).click()
  await page.getByRole('dialog', { name: '提示' }).getByRole('button', { name: '退出登陆' }).click()
  await onRoute(page, 'pages/login/index')
}

// Member 45 trains a plan of two repetitions to the end and saves it while the cloud drops the
// connection at the results, and goes on dropping it at the retry that signing out brings, so the
// results still wait when the next person comes. Gives the plan's id and the session token the
// results were made in.
async function trainWhileTheCloudDropsTheResults(page, groupName) {
  await peers.addPlanOnPhone(45, { newGroup: groupName, groupMode: 'Short', planType: 'M03', totalCount: '2' })
  await peers.signIn(page, 45)
  await openPanel(page, 2)
  const group = page.getByTestId('plan-group').filter({ hasText: groupName })
  await group.click()
  await group.and(page.locator('.chosen')).waitFor()
  const row = page.getByTestId('plan-row').first()
  await row.getByTestId('plan-count').filter({ hasText: /^0$/ }).waitFor()
  const planId = Number(await row.getAttribute('data-key'))

  await peers.machine.waitForConsole()
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('tempo?factor=8')
  await row.getByTestId('plan-go').click()
  await onRoute(page, 'pages/training/index')
  await peers.machine.control('pull?count=2')
  await page.locator('.screen.training[data-count="2"]').waitFor({ timeout: 60_000 })
  await page.locator('[data-action="closeTraining"]').click()
  const results = page.getByTestId('history-detail').and(page.locator('[data-mode="training"]'))
  await results.waitFor()
  await results.locator('tr[data-row="count"] td').nth(6).filter({ hasNotText: '-' }).waitFor()

  const before = (await closes()).length
  await cloudControl('faults', { path: closePath, kind: 'close', count: 2 })
  await results.getByRole('button', { name: '保存训练历史' }).click()
  await onRoute(page, 'pages/home/index')
  const [first] = (await waitUntil(async () => {
    const all = await closes()
    return all.length > before && all.slice(before)
  }, 'the results sent once, and dropped'))
  assert.equal(JSON.parse(first.body).planId, planId)
  assert.ok(tokenOf(first), 'the results went in the member\'s session')

  await exitLogin(page)
  await waitUntil(async () => (await closes()).length >= before + 2, 'the retry as the member signed out, dropped')
  return { planId, token: tokenOf(first), before }
}

// The phone page lists a plan's results once the cloud has them.
async function cloudHasTheResults(memberId, planId) {
  const page = await (await fetch(`${peers.cloud.base}/phone?member=${memberId}`)).text()
  return page.includes(`data-plan='${planId}'`)
}

test('results dropped at Save go in their member\'s session when a visitor comes, and the visitor sees nothing of them', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  const { planId, token, before } = await trainWhileTheCloudDropsTheResults(page, 'Outbox Visitor')
  assert.equal(await cloudHasTheResults(45, planId), false)

  await recordToasts(page)
  await peers.enterAsVisitor(page)
  // Entering sends what waits, at once: no minute's wait for the next retry.
  await waitUntil(() => cloudHasTheResults(45, planId), 'the results in the cloud')
  const sent = (await closes()).slice(before)
  assert.ok(sent.length >= 3)
  for (const request of sent) assert.equal(tokenOf(request), token, 'never in the visitor\'s session')
  assert.deepEqual(await toasts(page), [])
  assert.deepEqual(problems, [])
})

test('results whose session ran out during the outage wait, unseen by the next member, for their member\'s next sign-in', async () => {
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  const { planId, token, before } = await trainWhileTheCloudDropsTheResults(page, 'Outbox Expiry')
  await cloudControl('sessions/expire')  // the outage outlasts the session

  await recordToasts(page)
  await peers.signIn(page, 31)
  // The retry at 31's sign-in goes in 45's session, which the cloud now refuses.
  await waitUntil(async () => (await closes()).length >= before + 3, 'the retry at the next sign-in')
  const retried = (await closes()).slice(before)
  for (const request of retried) assert.equal(tokenOf(request), token, 'never in member 31\'s session')
  assert.equal(await cloudHasTheResults(45, planId), false)

  await exitLogin(page)
  await peers.signIn(page, 45)
  await waitUntil(() => cloudHasTheResults(45, planId), 'the results in the cloud after member 45 signed in again')
  const sent = (await closes()).slice(before)
  const last = sent.at(-1)
  assert.notEqual(tokenOf(last), token, 'the new session')
  assert.ok(tokenOf(last))
  for (const request of sent.slice(0, -1)) assert.equal(tokenOf(request), token)
  // What the refusal said was shown to nobody: not to member 31, not to member 45.
  for (const text of await toasts(page)) assert.doesNotMatch(text, /登录已失效|无权访问|sign-in expired|no access/)
  assert.deepEqual(problems, [])
})

test('a plan whose start failed is closed in its member\'s session at exit login, and the next visitor\'s home sends nothing for it', async () => {
  await peers.addPlanOnPhone(45, { newGroup: 'Outbox Stored', groupMode: 'Short', planType: 'M03', totalCount: '2' })
  const { page, problems } = await peers.openConsole({ width: 1080, height: 1920 })
  await peers.signIn(page, 45)
  await openPanel(page, 2)
  const group = page.getByTestId('plan-group').filter({ hasText: 'Outbox Stored' })
  await group.click()
  await group.and(page.locator('.chosen')).waitFor()
  const row = page.getByTestId('plan-row').first()
  await row.getByTestId('plan-count').filter({ hasText: /^0$/ }).waitFor()
  const planId = Number(await row.getAttribute('data-key'))

  // The machine refuses the start: the plan stays stored, as no set closed it.
  await peers.machine.waitForConsole()
  await peers.machine.control('answer?exchange=start&result=failed')
  await row.getByTestId('plan-go').click()
  const failure = page.getByRole('status').filter({ hasText: '启动训练失败，请重试' })
  await failure.waitFor()
  await failure.waitFor({ state: 'detached' })
  const token = tokenOf((await peers.cloud.requests()).filter((r) => r.path === '/fitnessPlan/list/limit').at(-1))
  const before = (await peers.cloud.requests()).length

  await exitLogin(page)
  const closed = await waitUntil(async () => (await peers.cloud.requests()).slice(before)
    .find((r) => r.path === '/TrainingAction/close2'), 'the stored plan closed at exit')
  assert.equal(tokenOf(closed), token)
  assert.deepEqual(JSON.parse(closed.body), { userId: 45, planId })

  await recordToasts(page)
  await peers.enterAsVisitor(page)
  await openPanel(page, 1)  // the visitor's home has been shown, and hidden nothing
  const after = (await peers.cloud.requests()).slice(before).filter((r) => r.path === '/TrainingAction/close2')
  assert.equal(after.length, 1)
  assert.deepEqual(await toasts(page), [])
  assert.deepEqual(problems, [])
})
