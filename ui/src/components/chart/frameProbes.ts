// Measuring (frames stamped by the machine, see the "probe" chart operation): when each stamped
// frame was applied and then drawn, on the wall clock the stamp uses. Kept on the page for a
// reader (window.velmorkProbes), bounded.
export interface Probe {
  sentAt: number
  moving: boolean
  applied: number
  drawn?: number
}

export const wallNow = () => performance.timeOrigin + performance.now()

export class FrameProbes {
  static readonly kept = 100_000
  private readonly pending: Probe[] = []

  constructor(private readonly list: () => Probe[] = pageList) {}

  /** A stamped frame was applied now. */
  applied(sentAt: unknown, moving: unknown, now = wallNow()) {
    if (typeof sentAt === 'number') this.pending.push({ sentAt, moving: moving === true, applied: now })
  }

  /** A draw has shown every frame applied before it. */
  drawn(now = wallNow()) {
    if (this.pending.length === 0) return
    const list = this.list()
    for (const probe of this.pending) list.push({ ...probe, drawn: now })
    if (list.length > FrameProbes.kept) list.splice(0, list.length - FrameProbes.kept)
    this.pending.length = 0
  }
}

function pageList(): Probe[] {
  const w = window as unknown as { velmorkProbes?: Probe[] }
  return (w.velmorkProbes ??= [])
}
