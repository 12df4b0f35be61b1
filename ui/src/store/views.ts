// The view models the console pushes. The page never changes them: a member's touch goes to the
// console as an action and comes back as a change of the view. The console sends the whole view
// once after console:ready and then only what changed; each change is written into the reactive
// view where it belongs, so Vue redraws only the components that read it.
import { nextTick, reactive } from 'vue'
import { bridge } from '../bridge/client'
import { events } from '../bridge/protocol'
import { applyChange, type Container } from './viewChanges'
import type {
  ActionMessage,
  ChartMessage,
  JsonObject,
  Route,
  ViewChanges,
  ViewMessage,
} from '../bridge/protocol'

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

// A chart host that has just come up missed what its screen sent before: ask for its charts whole.
export function requestCharts(screen: number) {
  bridge.emit(events.charts, { screen })
}

export function sendAction(screen: Route, name: string, args: JsonObject = {}) {
  const message: ActionMessage = { screen, name, args }
  bridge.emit(events.action, message as unknown as JsonObject)
}

let resyncAsked = false
let wholeViews = 0

// The page missed a message or holds a view the changes do not fit: ask for the whole view.
function resync(why: string) {
  if (resyncAsked) return
  resyncAsked = true
  console.warn(`view out of step (${why}): asking for the whole view`)
  bridge.emit(events.ready, {})
}

// The console sends its next publish only when the page has confirmed the last one, so however
// fast the machine streams, the page never falls behind: a busy page gets fewer, fuller messages.
// A round is confirmed after Vue has redrawn what it brought.
let roundSeen = 0
let confirming = false

function noteRound(round: unknown) {
  if (typeof round !== 'number' || round <= roundSeen) return
  roundSeen = round
  if (confirming) return
  confirming = true
  void nextTick(() => {
    confirming = false
    bridge.emit(events.applied, { round: roundSeen })
  })
}

export function applyView(message: ViewMessage | ViewChanges) {
  if (typeof message?.seq !== 'number' || message.seq <= state.view.seq) return
  if ('changes' in message) {
    if (!state.received || message.base !== state.view.seq) return resync('a message was missed')
    if (!Array.isArray(message.changes)) return resync('changes that are no list')
    for (const change of message.changes) {
      if (!applyChange(state.view as unknown as Container, change)) return resync('a change with no place')
    }
    state.view.seq = message.seq
    return
  }
  if (!Array.isArray(message.stack)) return
  // The round is the publish's, not the view's.
  const { round: _round, ...view } = message
  state.view = view
  state.received = true
  wholeViews++
  resyncAsked = false
}

export function startViews() {
  // Confirmed even when applying threw: the error is reported, and the console must not stall.
  bridge.listen<ViewMessage | ViewChanges>(events.view, (e) => {
    try {
      applyView(e.payload)
    } finally {
      noteRound(e.payload?.round)
    }
  })
  bridge.listen<ChartMessage>(events.chart, (e) => {
    try {
      for (const listener of chartListeners) listener(e.payload)
    } finally {
      noteRound(e.payload?.round)
    }
  })
  bridge.onReconnect(() => {
    // A restarted console counts from zero again.
    state.view.seq = -1
    roundSeen = 0
    resyncAsked = true
    bridge.emit(events.ready, {})
  })
  const reportVisibility = () => bridge.emit(events.visibility, { visible: document.visibilityState === 'visible' })
  document.addEventListener('visibilitychange', reportVisibility)
  bridge.onReconnect(reportVisibility)
  reportVisibility()
  bridge.emit(events.ready, {})
}

declare global {
  interface Window {
    // Diagnostics for tests: a copy of the view the page holds, asking for the whole view anew,
    // and how many whole views have come. The console handles the page's messages in order, so a
    // whole view asked for after some actions arrives after the console has handled them.
    __velmorkViews?: { snapshot(): ViewMessage; resync(): void; wholeViews(): number }
  }
}
window.__velmorkViews = {
  snapshot: () => JSON.parse(JSON.stringify(state.view)) as ViewMessage,
  resync: () => bridge.emit(events.ready, {}),
  wholeViews: () => wholeViews,
}
