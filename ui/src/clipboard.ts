// The console asks the page to put text on the clipboard ("console:clipboard" {id, text}) and
// empties its log only when the page answers that it is there ("console:clipboard-done").
import { bridge } from './bridge/client'

interface ClipboardRequest { id: number; text: string }

async function write(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text)
      return true
    }
  } catch {
    // fall back to the selection copy below
  }
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  document.body.appendChild(area)
  area.select()
  let ok = false
  try {
    ok = document.execCommand('copy')
  } catch {
    ok = false
  }
  area.remove()
  return ok
}

export function startClipboard() {
  bridge.listen<ClipboardRequest>('console:clipboard', async (event) => {
    const { id, text } = event.payload
    const ok = typeof text === 'string' ? await write(text) : false
    void bridge.emit('console:clipboard-done', { id, ok })
  })
}
