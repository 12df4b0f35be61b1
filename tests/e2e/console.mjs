// Starts the built console with its browser backend and gives back the address it prints.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { chromium } from 'playwright-core'

export const root = resolve(import.meta.dirname, '../..')
export const program = process.env.VELMORK_PROGRAM ?? join(root, 'build/src/main/velmork')

// stateDir: a folder the caller owns and keeps, so that a second start finds what the first stored.
export async function startConsole(extraEnv = {}, { stateDir } = {}) {
  const state = stateDir ?? mkdtempSync(join(tmpdir(), 'velmork-e2e-'))
  const child = spawn(program, [], {
    env: {
      ...process.env,
      VELMORK_UI: 'browser',
      VELMORK_UI_PORT: '0',
      VELMORK_STATE_DIR: state,
      // Nothing listens here: the console runs without peers, as on a fresh installation offline.
      VELMORK_MACHINE_URL: 'ws://127.0.0.1:9/ipad',
      VELMORK_CLOUD_BASE: 'http://127.0.0.1:9',
      VELMORK_ERROR_DSN: '',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let errorOutput = ''
  child.stderr.on('data', (chunk) => (errorOutput += chunk))
  const url = await new Promise((resolveUrl, reject) => {
    let output = ''
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error('the console printed no address in 10 s:\n' + errorOutput))
    }, 10_000)
    child.stdout.on('data', (chunk) => {
      output += chunk
      const match = output.match(/open (http:\/\/[0-9a-f]{16}\.localhost:\d+\/\?token=\w+)/)
      if (match) {
        clearTimeout(timer)
        resolveUrl(match[1])
      }
    })
    child.on('exit', (code) => reject(new Error(`the console ended (${code}):\n${errorOutput}`)))
  })
  return {
    url,
    child,
    log: () => errorOutput,
    async stop() {
      await stopChild(child)
      if (!stateDir) rmSync(state, { recursive: true, force: true })
    },
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  })
}

// SIGTERM, and SIGKILL when that has not ended the process within 5 s. A process that already
// ended (also by a signal) resolves at once.
export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return
  const ended = new Promise((r) => child.once('exit', r))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
  await ended
  clearTimeout(timer)
}
