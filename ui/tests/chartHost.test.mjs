// The chart host's pure parts: the model the console's operations build and what each draw
// hands ECharts, when draws happen, and when ECharts takes the live layer's points over.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { ChartModel, merge } from '../src/components/chart/chartModel.ts'
import { DrawPacer } from '../src/components/chart/drawPacer.ts'
import { FoldTimer } from '../src/components/chart/foldTimer.ts'

test('options merge key by key, lists of objects by position, everything else is replaced', () => {
  const into = { a: { b: 1, c: 2 }, series: [{ type: 'line', name: 'x' }, { type: 'bar' }], list: [1, 2, 3], s: 'old' }
  merge(into, { a: { c: 3, d: 4 }, series: [{ name: 'y' }], list: [9], s: { now: 'object' } })
  assert.deepEqual(into, {
    a: { b: 1, c: 3, d: 4 }, series: [{ type: 'line', name: 'y' }, { type: 'bar' }], list: [9], s: { now: 'object' },
  })
  const grow = { series: [{ name: 'a' }] }
  merge(grow, { series: [{}, { name: 'b' }] })
  assert.deepEqual(grow, { series: [{ name: 'a' }, { name: 'b' }] })
})

const base = () => ({ animation: false })
const twoLines = { series: [{ type: 'line', data: [] }, { type: 'line', data: [] }], xAxis: { min: 0, max: 10 } }

test('a draw after a reset gives ECharts the whole option, decorated, and the series data without a copy', () => {
  const chart = new ChartModel(base)
  chart.apply({ op: 'reset' })
  chart.apply({ op: 'option', option: twoLines })
  chart.apply({ op: 'append', series: 0, points: [[1, 2]] })
  chart.apply({ op: 'bars', series: 1, values: [5] })
  const decorate = (option) => ({ ...option, decorated: true })
  const draw = chart.chartDraw(decorate)
  assert.equal(draw.notMerge, true)
  assert.equal(draw.option.decorated, true)
  assert.deepEqual(draw.option.series[0].data, [[1, 2]])
  assert.equal(draw.option.series[0].data, chart.model.series[0].data, 'the model\'s own array')
  assert.equal(chart.chartDraw(), null, 'nothing changed since')
  // The message's option is not the model's: later operations do not write into it.
  chart.apply({ op: 'append', series: 0, points: [[2, 3]] })
  assert.deepEqual(twoLines.series[0].data, [])
})

test('later draws give only the option patches and the data of the series that changed', () => {
  const chart = new ChartModel(base)
  chart.apply({ op: 'option', option: { series: [{ type: 'bar', data: [1] }, { type: 'bar', data: [2] }, { type: 'bar' }] } })
  chart.chartDraw()
  chart.apply({ op: 'replace', series: 2, data: [7, 8] })
  chart.apply({ op: 'option', option: { yAxis: { max: 10 } } })
  const draw = chart.chartDraw()
  assert.equal(draw.notMerge, false)
  // Series left out get an empty object: ECharts merges nothing into them.
  assert.deepEqual(draw.option, { yAxis: { max: 10 }, series: [{}, {}, { data: [7, 8] }] })
  assert.deepEqual(chart.model.yAxis, { max: 10 })
  chart.apply({ op: 'replace', series: 0, data: [] })
  assert.deepEqual(chart.chartDraw().option, { series: [{ data: [] }] })
  // An option patch that names a series merges with the data sent beside it.
  chart.apply({ op: 'option', option: { series: [{ name: 'n' }] } })
  chart.apply({ op: 'bars', series: 0, values: [4] })
  assert.deepEqual(chart.chartDraw().option, { series: [{ name: 'n', data: [4] }] })
})

test('operations without a place change nothing; an unknown one is reported', () => {
  const chart = new ChartModel(base)
  chart.apply({ op: 'option', option: { series: [{ type: 'line', data: [[0, 0]] }] } })
  chart.chartDraw()
  for (const op of [
    { op: 'append', series: 3, points: [[1, 1]] },
    { op: 'append', series: -1, points: [[1, 1]] },
    { op: 'append', series: 0, points: 'no list' },
    { op: 'replace', series: 1.5, data: [] },
    { op: 'option', option: 'no object' },
  ]) {
    assert.equal(chart.apply(op), true, JSON.stringify(op))
    assert.equal(chart.chartDraw(), null, JSON.stringify(op))
  }
  assert.equal(chart.apply({ op: 'spin' }), false)
  assert.equal(chart.apply({ op: 'remove', series: 0, index: 0 }), false, 'no console sends it')
  assert.deepEqual(chart.model.series[0].data, [[0, 0]])
})

test('points that only grew go to the live layer, and to ECharts once folded or with any other change', () => {
  const chart = new ChartModel(base)
  chart.apply({ op: 'option', option: structuredClone(twoLines) })
  chart.apply({ op: 'append', series: 0, points: [[0, 0]] })
  assert.equal(chart.grownOnly(), null, 'the first draw is whole')
  chart.chartDraw()
  chart.apply({ op: 'append', series: 0, points: [[1, 1]] })
  chart.apply({ op: 'append', series: 1, points: [[1, 2]] })
  assert.deepEqual([...chart.grownOnly()], [0, 1])
  chart.movedToLayer()
  assert.equal(chart.grownOnly(), null)
  assert.equal(chart.hasLayerPoints(), true)
  // The stream rests: ECharts draws what the layer showed.
  chart.foldLayer()
  assert.deepEqual(chart.chartDraw().option, { series: [{ data: [[0, 0], [1, 1]] }, { data: [[1, 2]] }] })
  assert.equal(chart.hasLayerPoints(), false)
  // Grown points beside another change are ECharts' at once, with what the layer still shows.
  chart.apply({ op: 'append', series: 1, points: [[2, 2]] })
  chart.movedToLayer()
  chart.apply({ op: 'append', series: 0, points: [[2, 1]] })
  chart.apply({ op: 'option', option: { xAxis: { max: 20 } } })
  assert.equal(chart.grownOnly(), null)
  const draw = chart.chartDraw()
  assert.deepEqual(draw.option.xAxis, { max: 20 })
  assert.equal(draw.option.series.length, 2)
  assert.equal(chart.hasLayerPoints(), false)
  // A reset forgets what was pending and draws whole again.
  chart.apply({ op: 'append', series: 0, points: [[3, 3]] })
  chart.apply({ op: 'reset' })
  assert.deepEqual(chart.model, base())
  assert.equal(chart.chartDraw().notMerge, true)
})

// A page's frames and clock, run by hand.
function frames() {
  let time = 0
  let next = 1
  const waiting = new Map()
  return {
    clock: {
      now: () => time,
      requestFrame: (callback) => (waiting.set(next, callback), next++),
      cancelFrame: (handle) => waiting.delete(handle),
    },
    pending: () => waiting.size,
    advance: (ms) => (time += ms),
    // The next display frame starts at `at`.
    frame(at) {
      time = at
      const due = [...waiting.values()]
      waiting.clear()
      for (const callback of due) callback(at)
    },
  }
}

test('draws come at most once a frame, and a long draw leaves the page as long again', () => {
  const page = frames()
  let cost = 0
  let draws = 0
  const pacer = new DrawPacer(() => {
    draws++
    page.advance(cost)
    return 'chart'
  }, page.clock)
  pacer.schedule()
  pacer.schedule()
  assert.equal(page.pending(), 1, 'one frame asked for')
  page.frame(16)
  assert.equal(draws, 1)
  // A draw of 30 ms ending at 62: no draw in a frame that starts before 92.
  cost = 30
  pacer.schedule()
  page.frame(32)
  assert.deepEqual(pacer.draws().at(-1), [32, 62, 'chart'])
  cost = 0
  pacer.schedule()
  for (const at of [64, 80]) page.frame(at)
  assert.equal(draws, 2, 'the frames before 92 are skipped')
  page.frame(96)
  assert.equal(draws, 3)
  pacer.stop()
  pacer.schedule()
  assert.equal(page.pending(), 0, 'nothing after stop')
})

test('the pacer keeps the last 50 draws and skips a draw that had nothing to draw with', () => {
  const page = frames()
  let ready = false
  const pacer = new DrawPacer(() => (ready ? 'layer' : null), page.clock)
  pacer.drawNow()
  assert.deepEqual(pacer.draws(), [])
  ready = true
  for (let i = 0; i < 60; i++) {
    pacer.schedule()
    page.frame(i * 16)
  }
  assert.equal(pacer.draws().length, 50)
  assert.deepEqual(pacer.draws()[0], [10 * 16, 10 * 16, 'layer'])
})

test('the fold comes once the layer has rested for its time, and not after ECharts drew', () => {
  let time = 0
  const timers = []
  const clock = {
    now: () => time,
    setTimeout: (callback, ms) => timers.push({ at: time + ms, callback }) && timers.length,
    clearTimeout: (handle) => (timers[handle - 1].callback = null),
  }
  const run = (until) => {
    for (;;) {
      const next = timers.filter((t) => t.callback && t.at <= until).sort((a, b) => a.at - b.at)[0]
      if (!next) break
      time = next.at
      const callback = next.callback
      next.callback = null
      callback()
    }
    time = until
  }
  const folds = []
  const fold = new FoldTimer(250, () => folds.push(time), clock)
  for (const at of [0, 100, 200]) {
    run(at)
    fold.noteLayerDraw()
  }
  assert.equal(timers.length, 1, 'one timer for the whole stream')
  run(449)
  assert.deepEqual(folds, [])
  run(1000)
  assert.deepEqual(folds, [450])
  fold.noteLayerDraw()
  fold.cancel()
  run(2000)
  assert.deepEqual(folds, [450])
})
