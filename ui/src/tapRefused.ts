// A touch the console's tap guard drops must not look like a dead screen: the control the member
// last touched shakes once (tokens.css, .tap-refused) when the console's count of dropped
// actions moves soon after that touch. The count lives in the console, which owns the guard;
// the page only knows which control was under the finger.
import { watch } from 'vue'
import { views } from './store/views'

const controls = "button, [role='button'], [role='radio'], [role='option'], [role='switch'], .pressable"
// A drop that comes later than this after the touch belongs to no touch (a delayed send of the
// settings screen), so nothing is marked.
const touchFreshMs = 1500

let touched: { element: Element; at: number } | null = null

function mark(element: Element) {
  element.classList.remove('tap-refused')
  // Restarts the shake when taps are refused in a row.
  void (element as HTMLElement).offsetWidth
  element.classList.add('tap-refused')
  const refused = Number(element.getAttribute('data-refused') ?? 0) + 1
  element.setAttribute('data-refused', String(refused))
  element.addEventListener('animationend', () => element.classList.remove('tap-refused'), { once: true })
}

export function startTapRefused() {
  window.addEventListener(
    'pointerdown',
    (event) => {
      const element = event.target instanceof Element ? event.target.closest(controls) : null
      touched = element ? { element, at: performance.now() } : null
    },
    { capture: true, passive: true },
  )
  watch(
    () => views.view.global.tapsRefused ?? 0,
    (now, before) => {
      if (before === undefined || now <= before || !touched) return
      if (performance.now() - touched.at > touchFreshMs || !touched.element.isConnected) return
      mark(touched.element)
    },
  )
}
