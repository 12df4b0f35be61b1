// The page's own logic in Node, without a browser: each *.test.mjs here is bundled with the
// TypeScript it imports (esbuild, which Vite already brings) and run by node --test. Only
// modules that need no page can be tested so; what needs one is the Chromium suite's.
import { build } from 'esbuild'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const tests = readdirSync(here).filter((name) => name.endsWith('.test.mjs')).sort()
const out = mkdtempSync(join(tmpdir(), 'velmork-ui-tests-'))
let status = 1
try {
  await build({
    entryPoints: tests.map((name) => join(here, name)),
    outdir: out,
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    outExtension: { '.js': '.mjs' },
    logLevel: 'warning',
  })
  const built = tests.map((name) => join(out, basename(name)))
  status = spawnSync(process.execPath, ['--test', ...built], { stdio: 'inherit' }).status ?? 1
} finally {
  rmSync(out, { recursive: true, force: true })
}
process.exit(status)
