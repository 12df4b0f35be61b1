// Page errors go to the console, which hands them to error reporting.
import type { App } from 'vue'
import { bridge, setErrorReporter } from './bridge/client'
import { events } from './bridge/protocol'
import type { PageErrorMessage } from './bridge/protocol'

function forward(message: PageErrorMessage) {
  try {
    bridge.emit(events.error, message as unknown as Record<string, string | number>)
  } catch {
    // Reporting an error must never raise another.
  }
}

function fromUnknown(error: unknown): PageErrorMessage {
  if (error instanceof Error) return { message: error.message || String(error), stack: error.stack ?? '' }
  return { message: String(error) }
}

export function forwardPageErrors(app: App) {
  setErrorReporter((error) => forward(fromUnknown(error)))
  app.config.errorHandler = (error) => forward(fromUnknown(error))
  window.addEventListener('error', (e) => {
    forward({ message: e.message || 'error', source: e.filename ?? '', line: e.lineno ?? 0, stack: e.error?.stack ?? '' })
  })
  window.addEventListener('unhandledrejection', (e) => forward(fromUnknown(e.reason)))
}
