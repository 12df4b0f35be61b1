// The chart host's pieces that live with the component, in the manner of vue-echarts'
// composables: each takes what it needs and ends its own work when the host unmounts.
import { onBeforeUnmount, type Ref } from 'vue'
import type { ChartMessage, ChartOp } from '../../bridge/protocol'
import { onChart, requestCharts } from '../../store/views'
import type { DrawRecord } from './drawPacer'

/**
 * The console's operations for chart `chart` of screen `screen`, each handed to `apply`, then
 * `applied` once per message. The screen's charts went out with its first view, before this host
 * existed: they are asked for whole at once.
 */
export function useChartOperations(
  screen: () => number, chart: () => string, apply: (op: ChartOp) => void, applied: () => void,
) {
  const stop = onChart((message: ChartMessage) => {
    if (message?.screen !== screen() || message.chart !== chart() || !Array.isArray(message.ops)) return
    for (const op of message.ops) apply(op)
    applied()
  })
  requestCharts(screen())
  onBeforeUnmount(stop)
}

/**
 * Follows the size of `el` once `start` is called (when the chart exists): a chart laid out
 * while hidden (display: none) has no size and takes one when shown.
 */
export function useAutoresize(el: Ref<HTMLElement | null>, resize: () => void) {
  let observer: ResizeObserver | null = null
  onBeforeUnmount(() => observer?.disconnect())
  return {
    start() {
      if (observer || !el.value) return
      observer = new ResizeObserver(resize)
      observer.observe(el.value)
    },
  }
}

export interface ChartHooks {
  model: () => object
  draws: () => DrawRecord[]
  drawn: () => object | undefined
}

/**
 * What the chart holds, on its element as `velmorkChart`, for page tests and diagnostics in the
 * browser's console: the canvas shows it, but nobody can read it there.
 */
export function exposeForTests(element: HTMLElement, hooks: ChartHooks) {
  Object.defineProperty(element, 'velmorkChart', { value: hooks, configurable: true })
}
