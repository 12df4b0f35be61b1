// The view protocol between the console (C++) and this page: the one place on the page side
// where it is written down. Its C++ twin is src/core/view_protocol.hpp; a change here is a
// change there.
//
// Every message travels as a host-bridge event (see ./client.ts for the wire of the bridge). The
// page's events are the console's alone (no page hears them back), and the messages of one publish
// arrive as one bridge batch, view first, then charts:
//
//   page → console
//     console:ready    {}                                   the page is up; send the whole view now
//     console:action   {screen, name, args}                 a member's touch, for one screen
//     console:error    {message, source?, line?, stack?}    a page error, for error reporting
//     page:visibility  {visible}                            browser backend only: tab shown/hidden
//     console:clipboard-done {id, ok}                      the text of a clipboard request is (not) there
//     console:charts   {screen}                             a chart host of this screen came up: send
//                                                           the screen's charts whole
//     console:applied  {round}                              every message of that publish is applied
//
//   console → page
//     console:view     ViewMessage | ViewChanges            the screens and what they show: the whole
//                                                           view after console:ready, then its changes
//     console:clipboard {id, text}                         put this text on the clipboard, then answer
//     console:keep-awake {on}                              keep the display awake (or let it sleep)
//     console:chart    ChartMessage                         incremental chart operations
//
// The console checks every page message before a controller sees it: an unknown screen, an
// unknown action or an argument of the wrong type is logged and dropped.

/** The four screens, named here only on the page's side (the console's list is `routes::all`, and a
 *  unit test holds the two equal). */
export const routes = ['pages/login/index', 'pages/home/index', 'pages/home/setting', 'pages/training/index'] as const

export type Route = (typeof routes)[number]

/** A JSON value as it crosses the bridge. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue }
export type JsonObject = { [key: string]: JsonValue }

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** One screen of the stack: the bottom one first, the shown one last. */
export interface ScreenEntry {
  /** Stable for the screen's life: a pushed screen and the one below keep theirs. */
  id: number
  route: Route
  /** The route parameters, every value as text. */
  params: Record<string, string>
  /** What the screen's controller says it shows; its shape belongs to that screen. */
  view: JsonObject
}

export interface ToastView {
  id: number
  text: string
  /** "success": drawn with a check mark beside the text. */
  icon?: string
}

export interface GlobalView {
  powerUnit: 'kg' | 'lb'
  online: boolean
  /** How many guarded actions the console's tap guard has dropped since it started. */
  tapsRefused?: number
  locale: 'zh' | 'en'
  /** False while the console's tap guard drops guarded buttons. */
  tapReady?: boolean
  /** How many times the tap guard has closed: a reader can tell a window came and went. */
  tapWindows?: number
}

export interface ViewMessage {
  /** Grows with every publish; the page ignores a message older than the one it shows. */
  seq: number
  stack: ScreenEntry[]
  toast: ToastView | null
  global: GlobalView
  /** The publish this message belongs to; confirmed with console:applied once applied. */
  round?: number
}

/** One change of the view: set the value at `path`, or (without a value) remove that member. */
export type ViewChange = [path: Array<string | number>, value: JsonValue] | [path: Array<string | number>]

/**
 * What changed since the message `base`: applied in order to the whole view the page holds
 * (ViewMessage without its seq). Arrays that changed length and objects whose `id` changed come
 * whole; a removal always names an object member. A page whose seq is not `base`, or whose view
 * has no place for a change, has missed something and asks for the whole view (console:ready).
 */
export interface ViewChanges {
  seq: number
  base: number
  changes: ViewChange[]
  round?: number
}

export interface ActionMessage {
  screen: Route
  name: string
  args: JsonObject
}

export interface PageErrorMessage {
  message: string
  source?: string
  line?: number
  stack?: string
}

/**
 * Large, growing chart data travels as small operations instead of whole series. A screen the
 * page meets afresh (new, or after `console:ready`) gets each of its charts whole, starting with
 * `reset`; after that, only what grows.
 */
export type ChartOp =
  /** Back to the chart's base option, every series empty. */
  | { op: 'reset' }
  /** Merged into the chart's option (axes, legend, categories...). */
  | { op: 'option'; option: JsonObject }
  /** Points added to the end of a series. */
  | { op: 'append'; series: number; points: Array<[number, number]> }
  /** Values added to the end of a series. */
  | { op: 'bars'; series: number; values: JsonValue[] }
  /** The whole data of one series. */
  | { op: 'replace'; series: number; data: JsonValue[] }
  /** Measuring only (VELMORK_FRAME_PROBE=1): a machine frame stamped by its sender has been handled. */
  | { op: 'probe'; sentAt: number; moving: boolean }

export interface ChartMessage {
  /** The id of a screen of the stack (ScreenEntry.id). */
  screen: number
  /** The chart's name within the screen. */
  chart: string
  ops: ChartOp[]
  round?: number
}

/** Every message of publish `round` (and of those before it) is applied: the console may send the next. */
export interface AppliedMessage {
  round: number
}

export const events = {
  ready: 'console:ready',
  action: 'console:action',
  error: 'console:error',
  view: 'console:view',
  chart: 'console:chart',
  charts: 'console:charts',
  applied: 'console:applied',
  visibility: 'page:visibility',
} as const
