// One ECharts instance that lives as long as its component and draws what the console sends for
// one chart of one screen (`console:chart`). The console sends a chart whole ("reset", then one
// "option" with axes, styles and series) and then only what grows ("append", "bars"). Operations
// are applied to the data arrays kept here as they arrive and drawn at most once per animation
// frame, so a fast machine never queues drawing work: intermediate frames are skipped.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import type { ChartMessage, ChartOp, JsonObject, JsonValue } from '../../bridge/protocol'
import { onChart, sendAction } from '../../store/views'
import type { Route } from '../../bridge/protocol'

type ECharts = {
  setOption(option: object, opts?: { notMerge?: boolean; lazyUpdate?: boolean }): void
  resize(): void
  dispose(): void
  convertFromPixel(finder: object, value: number[]): number | number[]
  getZr(): unknown
}
type Series = JsonObject & { data?: JsonValue[] }

export interface LiveChart {
  /** The instance once it exists. */
  instance(): ECharts | null
  /** How many items series `index` holds now. */
  length(index: number): number
  resize(): void
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

// Objects merge key by key; lists of objects (series, dataZoom) by position; the rest is replaced.
function merge(into: JsonObject, from: JsonObject) {
  for (const [key, value] of Object.entries(from)) {
    const current = into[key]
    if (isObject(value) && isObject(current)) merge(current, value)
    else if (Array.isArray(value) && Array.isArray(current) && value.length > 0 && isObject(value[0])) {
      value.forEach((item, i) => {
        const existing = current[i]
        if (isObject(existing) && isObject(item)) merge(existing, item)
        else current[i] = item
      })
    } else into[key] = value
  }
}

export function useLiveChart(el: Ref<HTMLElement | null>, screen: () => number, route: Route, chart: string): LiveChart {
  let instance: ECharts | null = null
  let disposed = false
  // The chart as the console built it; series data arrays are ours and grow in place.
  let model: JsonObject = {}
  let rebuild = true
  let patch: JsonObject = {}
  const dirty = new Set<number>()
  let frame = 0
  let pending: ChartOp[] = []

  const seriesOf = (index: number): Series | null => {
    const list = model.series
    if (!Array.isArray(list) || !isObject(list[index])) return null
    const series = list[index] as Series
    if (!Array.isArray(series.data)) series.data = []
    return series
  }

  function apply(op: ChartOp) {
    switch (op.op) {
      case 'reset':
        model = {}
        patch = {}
        dirty.clear()
        rebuild = true
        break
      case 'option':
        merge(model, structuredClone(op.option))
        if (!rebuild) merge(patch, op.option)
        break
      case 'append':
      case 'bars': {
        const series = seriesOf(op.series)
        if (!series) return
        const items = op.op === 'append' ? op.points : op.values
        for (const item of items) series.data!.push(item)
        dirty.add(op.series)
        break
      }
      case 'replace': {
        const series = seriesOf(op.series)
        if (!series) return
        series.data = op.data
        dirty.add(op.series)
        break
      }
      case 'remove': {
        const series = seriesOf(op.series)
        if (!series) return
        series.data!.splice(op.index, 1)
        dirty.add(op.series)
        break
      }
    }
    schedule()
  }

  function schedule() {
    if (frame || !instance) return
    frame = requestAnimationFrame(draw)
  }

  function draw() {
    frame = 0
    if (!instance || disposed) return
    if (rebuild) {
      instance.setOption(model, { notMerge: true })
      rebuild = false
    } else {
      const update: JsonObject = patch
      if (dirty.size > 0) {
        const series: JsonObject[] = Array.isArray(update.series) ? (update.series as JsonObject[]) : []
        for (const index of dirty) {
          const data = seriesOf(index)?.data
          if (data) series[index] = { ...(isObject(series[index]) ? series[index] : {}), data }
        }
        // Untouched series stay as they are: an empty object merges nothing.
        for (let i = 0; i < series.length; i++) if (!isObject(series[i])) series[i] = {}
        update.series = series
      }
      if (Object.keys(update).length > 0) instance.setOption(update)
    }
    patch = {}
    dirty.clear()
  }

  const stop = onChart((message: ChartMessage) => {
    if (message.screen !== screen() || message.chart !== chart) return
    if (!instance) {
      // Not drawn yet: only what follows the last reset matters.
      for (const op of message.ops) {
        if (op.op === 'reset') pending = []
        pending.push(op)
      }
      return
    }
    for (const op of message.ops) apply(op)
  })

  onMounted(async () => {
    const echarts = await import('echarts')
    if (disposed || !el.value) return
    instance = echarts.init(el.value, undefined, { renderer: 'canvas' }) as unknown as ECharts
    const early = pending
    pending = []
    for (const op of early) apply(op)
    schedule()
    // The screen's charts may have been sent before this component existed: ask for them whole.
    sendAction(route, 'chartReady', {})
  })

  onBeforeUnmount(() => {
    disposed = true
    stop()
    if (frame) cancelAnimationFrame(frame)
    instance?.dispose()
    instance = null
  })

  return {
    instance: () => instance,
    length: (index: number) => seriesOf(index)?.data?.length ?? 0,
    resize: () => instance?.resize(),
  }
}
