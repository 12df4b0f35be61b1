// Once a stream of points drawn on the live layer has rested for `afterMs`, ECharts takes them
// over, so that at rest the chart itself shows (and its tooltip reads) every point. One timer at
// a time: a layer draw only notes its time, and the timer looks at it when it fires.
export interface TimerClock {
  now(): number
  setTimeout(callback: () => void, ms: number): number
  clearTimeout(handle: number): void
}

export const pageTimers: TimerClock = {
  now: () => performance.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle),
}

export class FoldTimer {
  private timer = 0
  private lastLayerDraw = 0

  constructor(private readonly afterMs: number, private readonly fold: () => void, private readonly clock: TimerClock = pageTimers) {}

  /** A layer draw happened now. */
  noteLayerDraw() {
    this.lastLayerDraw = this.clock.now()
    if (!this.timer) this.timer = this.clock.setTimeout(this.whenRested, this.afterMs)
  }

  /** ECharts drew: nothing is left to fold. */
  cancel() {
    if (this.timer) this.clock.clearTimeout(this.timer)
    this.timer = 0
  }

  private readonly whenRested = () => {
    const rested = this.clock.now() - this.lastLayerDraw
    if (rested < this.afterMs) {
      this.timer = this.clock.setTimeout(this.whenRested, this.afterMs - rested)
      return
    }
    this.timer = 0
    this.fold()
  }
}
