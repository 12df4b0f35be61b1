// The console asks for the display to stay awake during a set ("console:keep-awake" {on}).
import { bridge } from './bridge/client'

interface WakeLockHandle { release(): Promise<void> }
let lock: WakeLockHandle | null = null
let wanted = false

async function apply() {
  const api = (navigator as unknown as { wakeLock?: { request(kind: 'screen'): Promise<WakeLockHandle> } }).wakeLock
  if (wanted && !lock && api) {
    try {
      lock = await api.request('screen')
    } catch (error) {
      console.warn('the display cannot be kept awake:', error)
    }
  } else if (!wanted && lock) {
    const held = lock
    lock = null
    await held.release().catch(() => undefined)
  }
}

export function startKeepAwake() {
  bridge.listen<{ on: boolean }>('console:keep-awake', (event) => {
    wanted = event.payload?.on === true
    void apply()
  })
  // A wake lock ends when the page is hidden; take it again when the page comes back.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      lock = null
      void apply()
    }
  })
}
