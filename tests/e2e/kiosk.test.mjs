// The kiosk as a station runs it: the console from its own Debian package (unpacked with
// dpkg -x), started by the package's kiosk session script in the cage compositor, as an
// unprivileged user (cage refuses root), against the simulator and the local cloud. cage draws
// into a 1080×1920 output: its X11 back-end in an Xvfb screen of that size, since cage 0.1.4's
// headless back-end has a fixed 1280×720 output and no way to change it (no output management).
// The session's notify socket is the test's: READY=1 and the watchdog's pings must come from the
// console itself (cage's grandchild, not the unit's main process: hence NotifyAccess=all) even
// though WATCHDOG_PID names another process, as systemd names the main one. A grim screenshot of
// the output must show the login code as a phone reads it, large and centred, and the page over
// the whole output; killing the console must end the session script with the console's crash
// status, which is what the unit's Restart=on-failure acts on.
import { execFileSync, spawn } from 'node:child_process'
import { chmodSync, chownSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { inflateSync } from 'node:zlib'
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { program, root, stopChild } from './console.mjs'
import { artifacts, startCloudDev, startMachineSim, waitUntil } from './peers.mjs'

const user = 'velmork-e2e'
const tools = ['cage', 'grim', 'Xvfb', 'xdotool', 'xwininfo', 'zbarimg', 'runuser', 'useradd', 'dpkg']

function missingTool() {
  return tools.find((tool) => {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' })
      return false
    } catch {
      return true
    }
  })
}

// Why this machine cannot run the kiosk at all, or nothing.
function cannotRun() {
  if (process.getuid() !== 0) return 'needs root to make the unprivileged user cage runs as (cage refuses root)'
  const tool = missingTool()
  if (tool) return `${tool} is missing (scripts/setup installs it)`
  return null
}

// An 8-bit RGB or RGBA PNG without interlacing (what grim writes), as width, height, pixel(x, y).
function readPng(file) {
  const data = readFileSync(file)
  let offset = 8
  let width = 0, height = 0, channels = 0
  const compressed = []
  while (offset < data.length) {
    const length = data.readUInt32BE(offset)
    const type = data.toString('latin1', offset + 4, offset + 8)
    const body = data.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      assert.equal(body[8], 8, 'bit depth')
      channels = { 2: 3, 6: 4 }[body[9]]
      assert.ok(channels, `colour type ${body[9]}`)
      assert.equal(body[12], 0, 'interlaced')
    } else if (type === 'IDAT') {
      compressed.push(body)
    }
    offset += 12 + length
  }
  const raw = inflateSync(Buffer.concat(compressed))
  const stride = width * channels
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? pixels[y * stride + i - channels] : 0
      const up = y > 0 ? pixels[(y - 1) * stride + i] : 0
      const upLeft = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0
      let value = line[i]
      if (filter === 1) value += left
      else if (filter === 2) value += up
      else if (filter === 3) value += (left + up) >> 1
      else if (filter === 4) {
        const p = left + up - upLeft
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft)
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft
      }
      pixels[y * stride + i] = value & 0xff
    }
  }
  const pixel = (x, y) => {
    const i = y * stride + x * channels
    return [pixels[i], pixels[i + 1], pixels[i + 2]]
  }
  return { width, height, pixel }
}

let work, unpacked
const skip = cannotRun()

before(() => {
  if (skip) return
  work = mkdtempSync(join(tmpdir(), 'velmork-e2e-kiosk-'))
  chmodSync(work, 0o755)
  // The package of the console under test, packed from its own build tree.
  const deb = execFileSync(join(root, 'scripts/package'), ['--build-dir', join(program, '../../..')], {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'],
  }).trim().split('\n').at(-1)
  unpacked = join(work, 'root')
  execFileSync('dpkg', ['-x', deb, unpacked])
  // The user stays for the next run: a system user with no home and no login.
  try {
    execFileSync('id', ['-u', user], { stdio: 'ignore' })
  } catch {
    execFileSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', user])
  }
})

after(() => {
  if (work) rmSync(work, { recursive: true, force: true })
})

// The user's processes still running (cage, the console, its web processes), as PIDs.
function userProcesses() {
  try {
    return execFileSync('pgrep', ['-u', user], { encoding: 'utf8' }).trim().split('\n').map(Number)
  } catch {
    return []
  }
}

// Ends the session's whole process group (it was started as its own group): SIGTERM, as systemd
// stops a unit, then SIGKILL for what still stands after 5 s.
async function stopSession(session, ended) {
  const group = -session.pid
  try {
    process.kill(group, 'SIGTERM')
  } catch {
    // The group has ended already.
  }
  try {
    await waitUntil(() => userProcesses().length === 0, 'the kiosk session to end', 5000)
  } catch {
    try {
      process.kill(group, 'SIGKILL')
    } catch {
      // Ended meanwhile.
    }
  }
  await ended
}

// Starts Xvfb with one 1080×1920 screen on a free display; gives its name and the process.
async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1080x1920x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] })
  let log = ''
  child.stderr.on('data', (chunk) => (log += chunk))
  const display = await new Promise((resolve, reject) => {
    let output = ''
    const timer = setTimeout(() => reject(new Error(`Xvfb named no display in 10 s:\n${log}`)), 10_000)
    child.stdio[3].on('data', (chunk) => {
      output += chunk
      if (output.includes('\n')) {
        clearTimeout(timer)
        resolve(`:${output.trim()}`)
      }
    })
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}):\n${log}`)))
  })
  return { display, child }
}

// The test's end of the notify protocol (tests/integration/kiosk/notify_listener.cpp): the
// datagrams received so far as {pid, text}, one per line.
async function startNotifyListener(path) {
  const child = spawn(join(program, '../../../tests/integration/kiosk/velmork-notify-listener'), [path],
    { stdio: ['ignore', 'pipe', 'inherit'] })
  let output = ''
  child.stdout.on('data', (chunk) => (output += chunk))
  await waitUntil(() => output.startsWith('listening\n'), 'the notify listener')
  const lines = () => output.split('\n').slice(1).filter(Boolean).map((line) => {
    const space = line.indexOf(' ')
    return { pid: Number(line.slice(0, space)), text: line.slice(space + 1) }
  })
  return { path, child, lines }
}

// Runs a command as the kiosk's user with exactly the environment given.
function asUser(command, args, env, options = {}) {
  return execFileSync('runuser', ['-u', user, '--', 'env', '-i', ...Object.entries(env).map(([k, v]) => `${k}=${v}`),
    command, ...args], { encoding: 'utf8', ...options })
}

test('the kiosk session shows the login code on a 1080×1920 output and ends with the console\'s crash status',
  { skip: skip ? `kiosk: ${skip}` : false, timeout: 180_000 }, async () => {
    const sim = await startMachineSim()
    const cloud = await startCloudDev()
    const xvfb = await startXvfb()
    const notify = await startNotifyListener(join(work, 'notify'))
    const state = join(work, 'state')
    const runtime = join(work, 'run')
    for (const folder of [state, runtime]) {
      mkdirSync(folder, { mode: 0o700 })
      const uid = Number(execFileSync('id', ['-u', user], { encoding: 'utf8' }))
      const gid = Number(execFileSync('id', ['-g', user], { encoding: 'utf8' }))
      chownSync(folder, uid, gid)
    }
    // What the unit gives the session (Environment=, the user's home, the runtime folder), the
    // test's peers, and cage's X11 back-end in the Xvfb screen.
    const env = {
      PATH: '/usr/bin:/bin', HOME: state, XDG_RUNTIME_DIR: runtime, RUNTIME_DIRECTORY: runtime,
      VELMORK_STATE_DIR: state, VELMORK_FULLSCREEN: '1', XDG_SESSION_TYPE: 'wayland', NO_AT_BRIDGE: '1',
      VELMORK_MACHINE_URL: sim.url, VELMORK_CLOUD_BASE: cloud.base, VELMORK_ERROR_DSN: '',
      VELMORK_KIOSK_CONSOLE: join(unpacked, 'usr/bin/velmork'),
      WLR_BACKENDS: 'x11', WLR_RENDERER: 'pixman', WLR_LIBINPUT_NO_DEVICES: '1', DISPLAY: xvfb.display,
      // As systemd gives them for WatchdogSec=2 (a ping each second).
      NOTIFY_SOCKET: notify.path, WATCHDOG_USEC: '2000000', WATCHDOG_PID: String(process.pid),
    }
    const session = spawn('runuser', ['-u', user, '--', 'env', '-i',
      ...Object.entries(env).map(([k, v]) => `${k}=${v}`), join(unpacked, 'usr/lib/velmork/kiosk-session')],
    { stdio: ['ignore', 'pipe', 'pipe'], detached: true })
    let log = ''
    session.stdout.on('data', (chunk) => (log += chunk))
    session.stderr.on('data', (chunk) => (log += chunk))
    const ended = new Promise((resolve) => session.once('exit', (code, signal) => resolve({ code, signal })))
    mkdirSync(artifacts, { recursive: true })
    try {
      // cage's output is an X window (1024×768 at first); sized as the station's screen, cage
      // takes the new size as its output's mode.
      const x = { DISPLAY: xvfb.display }
      // The screen has no other client: the root's one child is cage's window (it has no name).
      const window = await waitUntil(() => {
        try {
          const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8', env: x })
          return tree.match(/^\s+(0x[0-9a-f]+) /m)?.[1]
        } catch {
          return null
        }
      }, 'cage\'s output window', 20_000)
      execFileSync('xdotool', ['windowsize', window, '1080', '1920'], { env: x })

      // Ready once the first screen is drawn, and pinging, from the console's own process.
      const ready = await waitUntil(() => notify.lines().find((l) => l.text === 'READY=1'), 'READY=1', 60_000)
      const consolePid = ready.pid
      assert.equal(readFileSync(`/proc/${consolePid}/comm`, 'utf8').trim(), 'velmork', 'READY=1 comes from the console')
      assert.notEqual(consolePid, session.pid)
      const ping = await waitUntil(() => notify.lines().find((l) => l.text === 'WATCHDOG=1'), 'WATCHDOG=1', 10_000)
      assert.equal(ping.pid, consolePid, 'the pings come from the console')
      assert.ok(notify.lines().some((l) => l.text.startsWith('STATUS=')), 'a STATUS= line')

      // The login code, read from the whole output as a phone would.
      const shot = join(runtime, 'kiosk.png')
      let code = null
      await waitUntil(() => {
        const socket = readdirSync(runtime).find((name) => /^wayland-\d+$/.test(name))
        if (!socket) return null
        try {
          asUser('grim', [shot], { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket }, { stdio: 'ignore' })
          code = execFileSync('zbarimg', ['--raw', '--quiet', shot], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()
          return readPng(shot).width === 1080 && code
        } catch {
          return null
        }
      }, 'the login code on the kiosk\'s output', 90_000)
      copyFileSync(shot, join(artifacts, 'kiosk.png'))
      assert.match(JSON.parse(code).scanId, /^\w+$/)

      const picture = readPng(shot)
      assert.equal(picture.width, 1080)
      assert.equal(picture.height, 1920)
      // The code's white field, large and centred in the upper half: found from its top edge on
      // the centre line, then measured along its quiet zone (the white margin inside its edge).
      const white = (x, y) => picture.pixel(x, y).every((c) => c > 240)
      let top = 200
      while (top < 960 && !white(540, top)) top++
      const row = top + 4
      let left = 540, right = 540
      while (left > 0 && white(left - 1, row)) left--
      while (right < picture.width - 1 && white(right + 1, row)) right++
      let bottom = top
      while (bottom < picture.height - 1 && white(left + 4, bottom + 1)) bottom++
      const [width, height] = [right - left + 1, bottom - top + 1]
      assert.ok(width >= 250 && Math.abs(width - height) < width / 10, `code field ${left}..${right} × ${top}..${bottom}`)
      assert.ok(Math.abs((left + right) / 2 - 540) < 40, `code field not centred: ${left}..${right}`)
      assert.ok(bottom < 960, `code field below the upper half: ${top}..${bottom}`)
      // Nothing of a title bar above the page: the window fills the output from its first row.
      for (let x = 0; x < picture.width; x += 8) {
        const [r, g, b] = picture.pixel(x, 3)
        assert.ok(r < 80 && g < 80 && b < 80, `pixel (${x}, 3) is ${r},${g},${b}: a title bar, not the page`)
      }
      // The page's own dark background reaches every edge: no compositor background (grey) beside it.
      for (const [x, y] of [[2, 960], [1077, 960], [2, 1917], [540, 1917], [1077, 1917]]) {
        const [r, g, b] = picture.pixel(x, y)
        assert.ok(r < 40 && g < 40 && b < 40, `pixel (${x}, ${y}) is ${r},${g},${b}, not the page's background`)
      }
      // The console talks Wayland to cage: no Xwayland was needed for it.
      assert.throws(() => execFileSync('pgrep', ['-u', user, '-x', 'Xwayland']), 'an Xwayland runs for the console')

      // A crash (abort(), as an uncaught exception ends a program; WebKit's JavaScript engine
      // takes a SIGSEGV sent from outside as its own): the session ends with the console's
      // status (128 + SIGABRT), not cage's 0.
      process.kill(consolePid, 'SIGABRT')
      const end = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), 20_000))])
      assert.ok(end, 'the session did not end after the console crashed:\n' + log + execFileSync('ps', ['-u', user, '-o', 'pid,ppid,stat,cmd'], { encoding: 'utf8' }))
      assert.deepEqual(end, { code: 134, signal: null }, log)
      assert.match(log, /the console ended with status 134/)
    } finally {
      await stopSession(session, ended)
      await stopChild(xvfb.child)
      await stopChild(notify.child)
      await sim.stop()
      await cloud.stop()
    }
  })
