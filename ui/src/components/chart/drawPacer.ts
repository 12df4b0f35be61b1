// When a chart draws: at most once per animation frame, however many operations arrived, and
// after a draw that took long (a long curve on a slow machine) not before the page has had as
// long again for everything else, so that messages and touches are not held up behind draws back
// to back. It also keeps the last few draws as [start, end, how] for page tests.
//
// The clock and the frames are handed in, so the rule runs the same in a test without a page.
export type DrawKind = 'chart' | 'layer'
export type DrawRecord = [start: number, end: number, how: DrawKind]

export interface FrameClock {
  now(): number
  requestFrame(callback: (frameStart: number) => void): number
  cancelFrame(handle: number): void
}

export const pageClock: FrameClock = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
}

export class DrawPacer {
  static readonly kept = 50
  private frame = 0
  private stopped = false
  private lastDrawEnd = -Infinity
  private lastDrawCost = 0
  private readonly recent: DrawRecord[] = []

  /** `draw` does one draw and says how; it returns null when there was nothing to draw with. */
  constructor(private readonly draw: () => DrawKind | null, private readonly clock: FrameClock = pageClock) {}

  /** A draw in the next frame that is due; several calls before it make one draw. */
  schedule() {
    if (this.frame || this.stopped) return
    this.frame = this.clock.requestFrame(this.whenDue)
  }

  /** Draws now, outside the frame rhythm (the first draw of a new chart). */
  drawNow() {
    if (this.frame) this.clock.cancelFrame(this.frame)
    this.frame = 0
    this.run()
  }

  /** No draw after this one. */
  stop() {
    this.stopped = true
    if (this.frame) this.clock.cancelFrame(this.frame)
    this.frame = 0
  }

  draws(): DrawRecord[] {
    return this.recent.slice()
  }

  private readonly whenDue = (frameStart: number) => {
    if (frameStart < this.lastDrawEnd + this.lastDrawCost) {
      this.frame = this.clock.requestFrame(this.whenDue)
      return
    }
    this.frame = 0
    this.run()
  }

  private run() {
    const start = this.clock.now()
    const how = this.draw()
    if (how === null) return
    this.lastDrawEnd = this.clock.now()
    this.lastDrawCost = this.lastDrawEnd - start
    this.recent.push([start, this.lastDrawEnd, how])
    if (this.recent.length > DrawPacer.kept) this.recent.shift()
  }
}
