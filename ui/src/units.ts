// Design units: the design is 2160 units across the window width. A converted size is rounded
// down to whole pixels, and a non-zero size is at least one pixel.
import { ref } from 'vue'

export const designWidth = 2160
const windowWidth = ref(typeof window === 'undefined' ? 1080 : window.innerWidth || 1080)
if (typeof window !== 'undefined') {
  window.addEventListener('resize', () => (windowWidth.value = window.innerWidth || 1080))
}

export function unitsToPixels(units: number, width: number): number {
  if (units === 0 || !Number.isFinite(units)) return 0
  const pixels = Math.floor((Math.abs(units) * width) / designWidth)
  return Math.sign(units) * Math.max(1, pixels)
}

/** A CSS length for a size in design units, following the window width. */
export function u(units: number): string {
  return `${unitsToPixels(units, windowWidth.value)}px`
}
