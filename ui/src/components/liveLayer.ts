// A canvas over a chart on which the newest points of its line series are drawn while they stream
// in, so that a growing curve costs a few line segments a frame instead of ECharts' whole update
// (option merge, layout, axes, every series and the paint: 4-15 ms a draw on the console's
// machine, about 60 draws a second at the machine's rate).
//
// The chart host decides when to use it: after each ECharts draw it calls `place`, which notes
// where every series ends and how data maps to pixels; while only points are appended and the
// axes are fixed, it calls `draw` with the appended series, and the layer continues each curve
// from where it ended. The next ECharts draw (any other change, or the host's fold when the
// stream rests) draws the whole curve again, and the layer is cleared.
//
// The segments are straight where ECharts smooths them; at the machine's sample spacing (a pixel
// or two) the difference stays under a pixel, and the fold redraws the curve exactly.
import type { JsonObject, JsonValue } from '../bridge/protocol'
import { isObject } from '../bridge/protocol'
import type { EChartsLike } from './chart/echartsLike'

interface Placed {
  /** Pixel = offset + scale * value, per axis. */
  x0: number
  xs: number
  y0: number
  ys: number
  /** How many points of the series are drawn, on the chart or on the layer. */
  drawn: number
  /** Length of the drawn curve in pixels, where a dashed line's pattern continues. */
  length: number
  color: string
  width: number
  dash: number[]
}

function fixedRange(axis: JsonValue | undefined): [number, number] | null {
  if (!isObject(axis) || (axis.type !== undefined && axis.type !== 'value')) return null
  return typeof axis.min === 'number' && typeof axis.max === 'number' && axis.max > axis.min ? [axis.min, axis.max] : null
}

function pointOf(item: JsonValue | undefined): [number, number] | null {
  return Array.isArray(item) && typeof item[0] === 'number' && typeof item[1] === 'number' ? [item[0], item[1]] : null
}

// The dash pattern ECharts gives a line type (zrender's normalizeLineDash).
function dashOf(type: JsonValue | undefined, width: number): number[] {
  if (type === 'dashed') return [4 * width, 2 * width]
  if (type === 'dotted') return [width]
  if (typeof type === 'number') return [type]
  if (Array.isArray(type) && type.every((v) => typeof v === 'number')) return type as number[]
  return []
}

export class LiveLayer {
  private readonly canvas: HTMLCanvasElement
  private readonly context: CanvasRenderingContext2D | null
  private readonly placed = new Map<number, Placed>()
  private clip: [number, number, number, number] | null = null
  private painted = false
  // Device pixels per CSS pixel, as the canvas was sized.
  private ratio = 1

  constructor(private readonly host: HTMLElement) {
    this.canvas = document.createElement('canvas')
    this.canvas.className = 'live-layer'
    // Over the chart's own canvas; touches go through it to the chart.
    this.canvas.style.cssText = 'position:absolute;left:0;top:0;pointer-events:none;'
    host.appendChild(this.canvas)
    this.context = this.canvas.getContext('2d')
    this.resize()
  }

  dispose() {
    this.canvas.remove()
    this.placed.clear()
  }

  /** Takes the host's size; what the layer showed is gone, and nothing is placed until the next `place`. */
  resize() {
    this.placed.clear()
    this.clip = null
    this.ratio = window.devicePixelRatio || 1
    const width = this.host.clientWidth
    const height = this.host.clientHeight
    this.canvas.style.width = `${width}px`
    this.canvas.style.height = `${height}px`
    this.canvas.width = Math.round(width * this.ratio)
    this.canvas.height = Math.round(height * this.ratio)
    this.painted = false
  }

  /**
   * After an ECharts draw of `model`: the layer is emptied and notes, for each line series the
   * chart drew, where it ends and where its points land. Nothing is placed while an axis has no
   * fixed range (new points could move it) or the chart scrolls through its data.
   */
  place(chart: EChartsLike, model: JsonObject) {
    this.clear()
    this.placed.clear()
    this.clip = null
    const x = fixedRange(model.xAxis)
    const y = fixedRange(model.yAxis)
    const zoomed = Array.isArray(model.dataZoom) ? model.dataZoom.length > 0 : model.dataZoom !== undefined
    if (!x || !y || zoomed || !Array.isArray(model.series) || this.canvas.width === 0) return
    const corner = (xv: number, yv: number) => chart.convertToPixel({ gridIndex: 0 }, [xv, yv]) as number[]
    const low = corner(x[0], y[0])
    const high = corner(x[1], y[1])
    if (!Array.isArray(low) || !Array.isArray(high) || ![...low, ...high].every(Number.isFinite)) return
    const xs = (high[0] - low[0]) / (x[1] - x[0])
    const ys = (high[1] - low[1]) / (y[1] - y[0])
    this.clip = [Math.min(low[0], high[0]), Math.min(low[1], high[1]), Math.abs(high[0] - low[0]), Math.abs(high[1] - low[1])]
    model.series.forEach((series, index) => {
      if (!isObject(series) || series.type !== 'line' || !Array.isArray(series.data)) return
      if ((series.xAxisIndex ?? 0) !== 0 || (series.yAxisIndex ?? 0) !== 0) return
      const lineStyle = isObject(series.lineStyle) ? series.lineStyle : {}
      const color = lineStyle.color ?? series.color
      if (typeof color !== 'string') return
      const width = typeof lineStyle.width === 'number' ? lineStyle.width : 2
      const placed: Placed = {
        x0: low[0] - xs * x[0],
        xs,
        y0: low[1] - ys * y[0],
        ys,
        drawn: series.data.length,
        length: 0,
        color,
        width,
        dash: dashOf(lineStyle.type, width),
      }
      if (placed.dash.length > 0) placed.length = this.walk(placed, series.data, 0)
      this.placed.set(index, placed)
    })
  }

  /** Whether the appended points of every series in `indexes` can be drawn here. */
  accepts(indexes: Iterable<number>): boolean {
    if (!this.clip || !this.context) return false
    for (const index of indexes) if (!this.placed.has(index)) return false
    return true
  }

  /** Continues the curves of the given series (all accepted) up to their data's end. */
  draw(model: JsonObject, indexes: Iterable<number>) {
    const ctx = this.context
    if (!ctx || !this.clip || !Array.isArray(model.series)) return
    ctx.save()
    ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0)
    ctx.beginPath()
    ctx.rect(...this.clip)
    ctx.clip()
    ctx.lineJoin = 'bevel'
    ctx.lineCap = 'butt'
    for (const index of indexes) {
      const placed = this.placed.get(index)
      const series = model.series[index]
      const data = isObject(series) && Array.isArray(series.data) ? series.data : null
      if (!placed || !data || data.length <= placed.drawn) continue
      // From the last point drawn (if any) to the newest.
      const from = Math.max(0, placed.drawn - 1)
      ctx.strokeStyle = placed.color
      ctx.lineWidth = placed.width
      ctx.setLineDash(placed.dash)
      ctx.lineDashOffset = placed.length
      ctx.beginPath()
      const length = this.walk(placed, data, from, (x, y, joined) => (joined ? ctx.lineTo(x, y) : ctx.moveTo(x, y)))
      ctx.stroke()
      placed.length += length
      placed.drawn = data.length
      this.painted = true
    }
    ctx.restore()
  }

  clear() {
    if (!this.painted || !this.context) return
    this.context.clearRect(0, 0, this.canvas.width, this.canvas.height)
    this.painted = false
  }

  // Visits the points from..end of `data` in pixels, each with whether it continues a line from
  // the one before (a missing point breaks it); returns the lines' length in pixels.
  private walk(placed: Placed, data: JsonValue[], from: number, visit?: (x: number, y: number, joined: boolean) => void): number {
    let length = 0
    let lastX = 0
    let lastY = 0
    let joined = false
    for (let i = from; i < data.length; i++) {
      const point = pointOf(data[i])
      if (!point) {
        joined = false
        continue
      }
      const x = placed.x0 + placed.xs * point[0]
      const y = placed.y0 + placed.ys * point[1]
      if (joined) length += Math.hypot(x - lastX, y - lastY)
      visit?.(x, y, joined)
      lastX = x
      lastY = y
      joined = true
    }
    return length
  }
}
