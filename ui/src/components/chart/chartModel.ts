// What a fed chart holds and what its next draw must change, without ECharts or the page: the
// base option with every "option" operation merged in, each series' data in an array of its own,
// and the bookkeeping that lets a draw send ECharts only what changed since the last one.
//
// Operations change the model as they arrive (also before the chart exists). A draw then takes
// either the points that only grew, for the live layer (`grownOnly`, `movedToLayer`), or what
// ECharts must be given (`chartDraw`): the whole option after a reset, else the option patches
// and the data of the series that changed. A series' data array is handed over as it is, never
// copied, so a long curve costs nothing per draw.
import type { ChartOp, JsonObject, JsonValue } from '../../bridge/protocol'
import { isObject } from '../../bridge/protocol'

export type Series = JsonObject & { data?: JsonValue[] }

// Objects merge key by key; lists of objects (series, dataZoom) by position; the rest is replaced.
export function merge(into: JsonObject, from: JsonObject) {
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

/** What ECharts is given at a draw: `setOption(option, notMerge ? { notMerge: true } : undefined)`. */
export interface ChartDraw {
  option: object
  notMerge: boolean
}

export class ChartModel {
  model: JsonObject
  // What the next draw sends: everything (after a reset), or the option patches and changed series.
  private whole = true
  private patch: JsonObject = {}
  private readonly dirty = new Set<number>()
  // Series that only grew since the last draw, and those whose newest points only the layer shows.
  private readonly appended = new Set<number>()
  private readonly onLayer = new Set<number>()

  /** `base`: the option "reset" returns to (copied at each reset). */
  constructor(private readonly base: () => JsonObject) {
    this.model = structuredClone(base())
  }

  /** Applies one operation; false for one this model does not know (dropped). */
  apply(op: ChartOp): boolean {
    switch (op?.op) {
      case 'reset':
        this.model = structuredClone(this.base())
        this.patch = {}
        this.dirty.clear()
        this.appended.clear()
        this.whole = true
        return true
      case 'option':
        if (!isObject(op.option)) return true
        // The patch keeps the message's objects; the model gets its own, which later operations grow.
        if (!this.whole) merge(this.patch, op.option)
        merge(this.model, structuredClone(op.option))
        return true
      case 'append':
      case 'bars': {
        const items = op.op === 'append' ? op.points : op.values
        const data = this.seriesOf(op.series)?.data
        if (!data || !Array.isArray(items)) return true
        for (const item of items) data.push(item)
        if (op.op === 'append') this.appended.add(op.series)
        else this.dirty.add(op.series)
        return true
      }
      case 'replace': {
        const series = this.seriesOf(op.series)
        if (!series || !Array.isArray(op.data)) return true
        series.data = op.data
        this.dirty.add(op.series)
        return true
      }
      default:
        return false
    }
  }

  /** Series `index` of the model (its data made an array), or null where there is none. */
  seriesOf(index: number): Series | null {
    if (!Number.isInteger(index) || index < 0) return null
    const list = this.model.series
    if (!Array.isArray(list) || !isObject(list[index])) return null
    const series = list[index] as Series
    if (!Array.isArray(series.data)) series.data = []
    return series
  }

  /** The series that only had points appended since the last draw, when nothing else changed; else null. */
  grownOnly(): ReadonlySet<number> | null {
    const onlyGrown = !this.whole && this.dirty.size === 0 && Object.keys(this.patch).length === 0
    return onlyGrown && this.appended.size > 0 ? this.appended : null
  }

  /** The grown series were drawn on the live layer: ECharts draws them at its next draw. */
  movedToLayer() {
    for (const index of this.appended) this.onLayer.add(index)
    this.appended.clear()
  }

  /** Whether the layer shows points that ECharts has not drawn. */
  hasLayerPoints(): boolean {
    return this.onLayer.size > 0
  }

  /** What the layer shows goes to ECharts at the next draw (the stream rested, the chart resized). */
  foldLayer() {
    for (const index of this.onLayer) this.dirty.add(index)
    this.onLayer.clear()
  }

  /**
   * Everything that changed since the last draw, for ECharts, and the slate wiped: null when
   * nothing did. `decorate` adds what the console cannot send to a whole draw's option.
   */
  chartDraw(decorate?: (option: JsonObject) => object): ChartDraw | null {
    for (const index of this.appended) this.dirty.add(index)
    this.foldLayer()
    this.appended.clear()
    let draw: ChartDraw | null = null
    if (this.whole) {
      draw = { option: decorate ? decorate(this.model) : this.model, notMerge: true }
      this.whole = false
    } else {
      if (this.dirty.size > 0) {
        const list: JsonObject[] = Array.isArray(this.patch.series) ? (this.patch.series as JsonObject[]) : []
        for (const index of this.dirty) {
          const data = this.seriesOf(index)?.data
          if (data) list[index] = { ...(isObject(list[index]) ? list[index] : {}), data }
        }
        // Series left out keep what they have: an empty object merges nothing.
        for (let i = 0; i < list.length; i++) if (!isObject(list[i])) list[i] = {}
        this.patch.series = list
      }
      if (Object.keys(this.patch).length > 0) draw = { option: this.patch, notMerge: false }
    }
    this.patch = {}
    this.dirty.clear()
    return draw
  }
}
