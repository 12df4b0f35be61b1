// The view models the console pushes, kept as they arrived. The page never changes them: a
// member's touch goes to the console as an action and comes back as a new view.
import { reactive } from 'vue'
import { bridge } from '../bridge/client'
import { events } from '../bridge/protocol'
import type { ActionMessage, ChartMessage, JsonObject, Route, ViewMessage } from '../bridge/protocol'

interface State {
  received: boolean
  view: ViewMessage
}

const state = reactive<State>({
  received: false,
  view: { seq: -1, stack: [], toast: null, global: { powerUnit: 'kg', online: true, locale: 'zh' } },
})

// Read-only for the screens: only the console's messages change it.
export const views: Readonly<State> = state

type ChartListener = (message: ChartMessage) => void
const chartListeners = new Set<ChartListener>()

export function onChart(listener: ChartListener): () => void {
  chartListeners.add(listener)
  return () => chartListeners.delete(listener)
}

export function sendAction(screen: Route, name: string, args: JsonObject = {}) {
  const message: ActionMessage = { screen, name, args }
  bridge.emit(events.action, message as unknown as JsonObject)
}

export function applyView(message: ViewMessage) {
  if (typeof message?.seq !== 'number' || message.seq <= state.view.seq) return
  state.view = message
  state.received = true
}

export function startViews() {
  bridge.listen<ViewMessage>(events.view, (e) => applyView(e.payload))
  bridge.listen<ChartMessage>(events.chart, (e) => {
    for (const listener of chartListeners) listener(e.payload)
  })
  bridge.onReconnect(() => {
    // A restarted console counts from zero again.
    state.view.seq = -1
    bridge.emit(events.ready, {})
  })
  const reportVisibility = () => bridge.emit(events.visibility, { visible: document.visibilityState === 'visible' })
  document.addEventListener('visibilitychange', reportVisibility)
  bridge.onReconnect(reportVisibility)
  reportVisibility()
  bridge.emit(events.ready, {})
}
