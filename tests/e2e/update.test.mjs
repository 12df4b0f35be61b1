// An update end to end: a local update server offers 0.3.4 with a signed ZIP that holds the
// console's own Debian package (scripts/package); the console asks on the page, No changes
// nothing and "Upgrade" asks again, Yes verifies, unpacks and hands the .deb to the install
// command (a script of the test) and ends with exit code 0.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { after, before, test } from 'node:test'
import { launchBrowser, program, root, startConsole } from './console.mjs'
import { press as pressGuarded } from './peers.mjs'

let work
const ctx = {}
let server
let browser

function listen(srv) {
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv.address().port)))
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'velmork-e2e-update-'))
  // The package of the console under test, packed from its own build tree.
  const deb = execFileSync(join(root, 'scripts/package'), ['--build-dir', dirname(dirname(dirname(program)))], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'],
  }).trim().split('\n').at(-1)
  // The same package as the version the manifest offers: the console installs nothing else.
  const tree = join(work, 'deb')
  execFileSync('dpkg-deb', ['-R', deb, tree])
  const control = join(tree, 'DEBIAN/control')
  writeFileSync(control, readFileSync(control, 'utf8').replace(/^Version: .*$/m, 'Version: 0.3.4'))
  const offered = join(work, basename(deb).replace(/_[^_]+_([^_]+\.deb)$/, '_0.3.4_$1'))
  execFileSync('dpkg-deb', ['--root-owner-group', '-b', tree, offered], { stdio: 'ignore' })
  rmSync(tree, { recursive: true, force: true })
  const zip = join(work, 'velmork-0.3.4.zip')
  execFileSync('zip', ['-j', '-q', zip, offered])
  execFileSync('minisign', ['-G', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')], { stdio: 'ignore' })
  execFileSync('minisign', ['-S', '-s', join(work, 'k.key'), '-m', zip, '-t', 'velmork 0.3.4'], { stdio: 'ignore' })
  const signature = readFileSync(`${zip}.minisig`).toString('base64')
  // And the package as built (0.3.3), offered as 0.3.4 all the same: a manifest that lies.
  const asBuilt = join(work, 'velmork-as-built.zip')
  execFileSync('zip', ['-j', '-q', asBuilt, deb])
  execFileSync('minisign', ['-S', '-s', join(work, 'k.key'), '-m', asBuilt, '-t', 'velmork 0.3.3'], { stdio: 'ignore' })
  const asBuiltSignature = readFileSync(`${asBuilt}.minisig`).toString('base64')
  const asBuiltBytes = readFileSync(asBuilt)
  ctx.asBuiltZip = asBuilt
  ctx.builtDebPath = deb
  ctx.builtDeb = basename(deb)
  ctx.deb = basename(offered)
  ctx.publicKey = readFileSync(join(work, 'k.pub')).toString('base64')

  const zipBytes = readFileSync(zip)
  server = createServer((req, res) => {
    if (req.url === '/app/desktop/update.json') {
      const port = server.address().port
      res.setHeader('Content-Type', 'application/json')
      res.end(JSON.stringify({
        version: 'v0.3.4', notes: 'Faster charts', pub_date: '2026-12-01T08:30:00Z',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}/velmork-0.3.4.zip`, signature } },
      }))
    } else if (req.url === '/as-built/update.json') {
      res.setHeader('Content-Type', 'application/json')
      res.end(JSON.stringify({
        version: 'v0.3.4', notes: 'Faster charts',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${server.address().port}/velmork-as-built.zip`, signature: asBuiltSignature } },
      }))
    } else if (req.url === '/velmork-as-built.zip') {
      res.end(asBuiltBytes)
    } else if (req.url === '/long/update.json') {
      // Release notes longer than any screen.
      const notes = Array.from({ length: 120 }, (_, i) => `- change number ${i + 1} of this release`).join('\n')
      res.setHeader('Content-Type', 'application/json')
      res.end(JSON.stringify({ version: 'v0.3.4', notes, url: `http://127.0.0.1:${server.address().port}/none.zip`, signature: 'none' }))
    } else if (req.url === '/velmork-0.3.4.zip') {
      res.end(zipBytes)
    } else {
      res.statusCode = 404
      res.end('{}')
    }
  })
  ctx.port = await listen(server)

  // The install command records its arguments, then ends the waiter that started it, so that no
  // second console starts in the test (the relaunch has its own integration test).
  const install = join(work, 'install.sh')
  writeFileSync(install, `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(work, 'installed')}'\nkill -TERM $PPID\n`)
  chmodSync(install, 0o755)
  ctx.install = install
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  server?.close()
  if (work) rmSync(work, { recursive: true, force: true })
})

test('No changes nothing and Upgrade asks again; Yes installs the package and ends the console', async () => {
  const console_ = await startConsole({
    VELMORK_UPDATE_MANIFEST_URL: `http://127.0.0.1:${ctx.port}/app/desktop/update.json`,
    VELMORK_UPDATER_PUBKEY: ctx.publicKey,
    VELMORK_UPDATE_INSTALL_COMMAND: ctx.install,
  })
  const exited = new Promise((r) => console_.child.once('exit', (code) => r(code)))
  try {
    const page = await browser.newPage({ viewport: { width: 540, height: 960 } })
    await page.goto(console_.url)
    const question = page.getByRole('dialog', { name: 'A new version of velmork-desktop-app is available! ' })

    // The start-up check asks at once.
    await question.waitFor({ timeout: 20_000 })
    assert.match(await question.innerText(), /velmork-desktop-app 0\.3\.4 is now available -- you have 0\.3\.3\./)
    assert.match(await question.innerText(), /Release Notes:\s+Faster charts/)
    await question.getByRole('button', { name: 'No' }).click()
    await question.waitFor({ state: 'detached' })
    assert.equal(existsSync(join(work, 'installed')), false)

    // "Upgrade" in the home screen's user menu asks again.
    const press = (locator) => pressGuarded(page, locator)
    await press(page.getByRole('button', { name: '访客登陆' }))
    await page.getByRole('button', { name: '访客' }).click() // the user menu opens on the page alone
    await page.getByRole('button', { name: '系统升级' }).click()
    await question.waitFor({ timeout: 20_000 })
    assert.match(console_.log(), /desktopVersion 0\.3\.3/)

    await question.getByRole('button', { name: 'Yes' }).click()
    assert.equal(await exited, 0)
    for (let i = 0; i < 100 && !existsSync(join(work, 'installed')); i++) await new Promise((r) => setTimeout(r, 50))
    const args = readFileSync(join(work, 'installed'), 'utf8').trim().split('\n')
    assert.equal(args.length, 1)
    assert.equal(basename(args[0]), ctx.deb)
    assert.match(args[0], /velmork-update-\d+-\w+\//)
    rmSync(dirname(args[0]), { recursive: true, force: true })
  } finally {
    await console_.stop()
  }
})

// The waiter starts the console again on the very port the old one served (a station's fixed
// browser-backend port): nothing of the old console, its listening socket least of all, may
// live on in the waiter or the new console.
test('the console started again after an install serves on the same fixed port', async () => {
  const free = createServer()
  const port = await listen(free)
  await new Promise((r) => free.close(r))
  const install = join(work, 'install-quietly.sh')
  writeFileSync(install, `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(work, 'installed-quietly')}'\n`)
  chmodSync(install, 0o755)
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-e2e-relaunch-'))
  const console_ = await startConsole({
    VELMORK_UI_PORT: String(port),
    VELMORK_UPDATE_MANIFEST_URL: `http://127.0.0.1:${ctx.port}/app/desktop/update.json`,
    VELMORK_UPDATER_PUBKEY: ctx.publicKey,
    VELMORK_UPDATE_INSTALL_COMMAND: install,
  }, { stateDir })
  let relaunched
  try {
    // The relaunched console writes to the output the first one had (the waiter's, inherited).
    let output = ''
    const second = new Promise((resolve) => console_.child.stdout.on('data', (chunk) => {
      output += chunk
      const match = output.match(/open (http:\/\/[0-9a-f]{16}\.localhost:(\d+)\/\?token=\w+)/)
      if (match) resolve({ url: match[1], port: Number(match[2]) })
    }))
    const page = await browser.newPage({ viewport: { width: 540, height: 960 } })
    await page.goto(console_.url)
    const question = page.getByRole('dialog', { name: 'A new version of velmork-desktop-app is available! ' })
    await question.waitFor({ timeout: 20_000 })
    await question.getByRole('button', { name: 'Yes' }).click()
    const again = await second
    assert.equal(again.port, port)
    relaunched = execFileSync('pgrep', ['-n', '-f', program], { encoding: 'utf8' }).trim()
    // It serves its page: the login route on the same port, in a fresh page.
    const next = await browser.newPage({ viewport: { width: 540, height: 960 } })
    await next.goto(again.url)
    await next.waitForSelector('.stack[data-top-route="pages/login/index"]')
    await page.close()
    await next.close()
    rmSync(dirname(readFileSync(join(work, 'installed-quietly'), 'utf8').trim()), { recursive: true, force: true })
  } finally {
    if (relaunched) {
      try {
        process.kill(Number(relaunched), 'SIGTERM')
      } catch {}
    }
    await console_.stop()
    rmSync(stateDir, { recursive: true, force: true })
  }
})

// A touch station has no keyboard: with notes longer than the screen the question still fits
// it, its message scrolls, and Yes and No are on screen at a size a finger can hit.
test('a question with long release notes fits the screen and keeps its buttons in reach', async () => {
  const console_ = await startConsole({
    VELMORK_UPDATE_MANIFEST_URL: `http://127.0.0.1:${ctx.port}/long/update.json`,
    VELMORK_UPDATER_PUBKEY: ctx.publicKey,
    VELMORK_UPDATE_INSTALL_COMMAND: ctx.install,
  })
  try {
    const viewport = { width: 1080, height: 1920 }
    const page = await browser.newPage({ viewport })
    await page.goto(console_.url)
    const question = page.getByRole('dialog', { name: 'A new version of velmork-desktop-app is available! ' })
    await question.waitFor({ timeout: 20_000 })
    const inside = (box) => box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width &&
      box.y + box.height <= viewport.height
    const box = await question.boundingBox()
    assert.ok(inside(box), `the question is ${box.height} px tall`)
    for (const name of ['Yes', 'No']) {
      const button = await question.getByRole('button', { name }).boundingBox()
      assert.ok(inside(button), `${name} is off screen: ${JSON.stringify(button)}`)
      assert.ok(button.height >= 64, `${name} is ${button.height} px high`)
    }
    const message = question.locator('.body')
    const { scrollHeight, clientHeight } = await message.evaluate((m) => ({ scrollHeight: m.scrollHeight, clientHeight: m.clientHeight }))
    assert.ok(scrollHeight > clientHeight, 'the notes do not scroll')
    await message.evaluate((m) => { m.scrollTop = m.scrollHeight })
    await page.getByText('- change number 120 of this release', { exact: false }).waitFor()
    await question.getByRole('button', { name: 'No' }).click()
    await question.waitFor({ state: 'detached' })
  } finally {
    await console_.stop()
  }
})

// A station: Yes leaves the verified package, its signature and the offered version in the
// spool for the root installer and the console runs on; its health record says it came up. The
// installer program then checks the spool again: this package is the build's own version, not
// the 0.3.4 the manifest offers, so it is refused and nothing is installed. (What it installs
// and takes back is the installer's integration test; systemd's part only its units' check.)
test('on a station Yes hands the package to the installer, which checks it again', async () => {
  const spool = join(work, 'spool')
  const stateDir = mkdtempSync(join(tmpdir(), 'velmork-e2e-station-'))
  rmSync(spool, { recursive: true, force: true })
  execFileSync('mkdir', ['-p', spool, join(work, 'admin/updates'), join(work, 'admin/info')])
  writeFileSync(join(work, 'admin/status'), '')
  rmSync(join(work, 'installed'), { force: true })
  const console_ = await startConsole({
    VELMORK_UPDATE_MANIFEST_URL: `http://127.0.0.1:${ctx.port}/as-built/update.json`,
    VELMORK_UPDATER_PUBKEY: ctx.publicKey,
    VELMORK_UPDATE_INSTALL_COMMAND: ctx.install,
    VELMORK_UPDATE_SPOOL: spool,
  }, { stateDir })
  try {
    const page = await browser.newPage({ viewport: { width: 540, height: 960 } })
    await page.goto(console_.url)
    const question = page.getByRole('dialog', { name: 'A new version of velmork-desktop-app is available! ' })
    await question.waitFor({ timeout: 20_000 })
    await question.getByRole('button', { name: 'Yes' }).click()
    for (let i = 0; i < 400 && !existsSync(join(spool, 'request')); i++) await new Promise((r) => setTimeout(r, 50))
    assert.ok(existsSync(join(spool, 'request')), console_.log())
    assert.match(console_.log(), /handed to the station's installer/)
    assert.equal(console_.child.exitCode, null)
    assert.equal(existsSync(join(work, 'installed')), false)  // the install command is not run
    assert.deepEqual(readFileSync(join(spool, 'package.zip')), readFileSync(ctx.asBuiltZip))
    assert.equal(readFileSync(join(spool, 'version'), 'utf8'), '0.3.4\n')
    const health = readFileSync(join(stateDir, 'health'), 'utf8')
    assert.match(health, new RegExp(`^\\d+ start 0\\.3\\.3 ${console_.child.pid}$`, 'm'))
    assert.match(health, new RegExp(`^\\d+ ready 0\\.3\\.3 ${console_.child.pid}$`, 'm'))

    writeFileSync(join(work, 'console.conf'), `updater_pubkey = ${ctx.publicKey}\n`)
    const installer = join(dirname(dirname(program)), 'installer/velmork-update-install')
    let refused
    try {
      execFileSync(installer, [
        `--config=${join(work, 'console.conf')}`, `--spool=${spool}`, `--state=${join(work, 'installer')}`,
        `--health=${join(stateDir, 'health')}`, `--query-command=dpkg-query --admindir=${join(work, 'admin')}`,
        `--install-command=${ctx.install}`, '--restart-command=false', '--reset-command=true',
      ], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
    } catch (e) {
      refused = e
    }
    assert.equal(refused?.status, 1)
    assert.match(refused.stderr, new RegExp(`${ctx.builtDeb.replace(/[.]/g, '\\.')} is version 0\\.3\\.3, the manifest offered 0\\.3\\.4`))
    assert.deepEqual(execFileSync('ls', ['-A', spool], { encoding: 'utf8' }), '')
    await page.close()
  } finally {
    await console_.stop()
    rmSync(stateDir, { recursive: true, force: true })
  }
})

// The package this file packs anyway is the one Debian's checker judges: no second packing.
// What stays is overridden in the package itself, each with its reason.
test('the package is lintian --pedantic clean', () => {
  const out = execFileSync('lintian', ['--pedantic', '--fail-on', 'error,warning,pedantic', ctx.builtDebPath], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
  })
  assert.equal(out.split('\n').filter((l) => /^[EWP]: /.test(l)).join('\n'), '')
})
