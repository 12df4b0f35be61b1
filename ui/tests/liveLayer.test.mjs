// The live layer's geometry: after an ECharts draw it notes where each line ends and how data
// maps to pixels, and continues each curve from its last point, in the chart's pixels. The
// canvas is a recording stand-in (the real drawing is the Chromium suite's): what matters here
// is which segments are asked for, and when the layer declines.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { LiveLayer } from '../src/components/liveLayer.ts'

function recordingCanvas() {
  const calls = []
  const context = new Proxy({}, {
    get: (target, name) => (name in target ? target[name] : (...args) => calls.push([name, ...args])),
    set: (target, name, value) => ((target[name] = value), calls.push([`${String(name)}=`, value]), true),
  })
  return { calls, canvas: { style: {}, width: 0, height: 0, className: '', remove() {}, getContext: () => context } }
}

function setUp() {
  const { calls, canvas } = recordingCanvas()
  globalThis.window = { devicePixelRatio: 1 }
  globalThis.document = { createElement: () => canvas }
  const host = { clientWidth: 300, clientHeight: 200, appendChild() {} }
  // Pixel = 10 + 2x across, 190 - y up.
  const chart = { convertToPixel: (finder, [x, y]) => [10 + 2 * x, 190 - y] }
  return { calls, layer: new LiveLayer(host), chart }
}

const model = (extra = {}) => ({
  xAxis: { type: 'value', min: 0, max: 100 },
  yAxis: { type: 'value', min: 0, max: 100 },
  series: [
    { type: 'line', data: [[0, 0], [10, 20]], lineStyle: { color: '#feba11', width: 3 } },
    { type: 'line', data: [], lineStyle: { color: '#ff7d43', type: 'dashed' } },
    { type: 'bar', data: [1] },
  ],
  ...extra,
})

const strokes = (calls) => calls.filter(([name]) => name === 'moveTo' || name === 'lineTo')

test('appended points continue the curve from its last drawn point, in the chart\'s pixels', () => {
  const { calls, layer, chart } = setUp()
  const m = model()
  layer.place(chart, m)
  assert.equal(layer.accepts([0, 1]), true)
  assert.equal(layer.accepts([2]), false, 'a bar series is ECharts\' alone')
  m.series[0].data.push([20, 30], [30, 35])
  calls.length = 0
  layer.draw(m, [0])
  assert.deepEqual(strokes(calls), [['moveTo', 30, 170], ['lineTo', 50, 160], ['lineTo', 70, 155]])
  assert.ok(calls.some(([name, value]) => name === 'strokeStyle=' && value === '#feba11'))
  assert.ok(calls.some(([name, value]) => name === 'lineWidth=' && value === 3))
  // The next draw goes on from the newest point; a missing point breaks the line.
  m.series[0].data.push(null, [40, 40])
  calls.length = 0
  layer.draw(m, [0])
  assert.deepEqual(strokes(calls), [['moveTo', 70, 155], ['moveTo', 90, 150]])
})

test('a dashed line\'s pattern continues where the drawn curve ended', () => {
  const { calls, layer, chart } = setUp()
  const m = model()
  m.series[1].data.push([0, 0], [0, 10]) // 10 px drawn by ECharts
  layer.place(chart, m)
  m.series[1].data.push([0, 30])
  calls.length = 0
  layer.draw(m, [1])
  assert.ok(calls.some(([name, value]) => name === 'setLineDash' && value.join() === '8,4'), 'dashed at width 2')
  assert.ok(calls.some(([name, value]) => name === 'lineDashOffset=' && value === 10))
})

test('nothing is placed while an axis can move or the chart scrolls', () => {
  for (const [what, extra] of [
    ['an axis without a range', { xAxis: { type: 'value', min: 0 } }],
    ['a category axis', { xAxis: { type: 'category', min: 0, max: 1 } }],
    ['an empty range', { yAxis: { min: 5, max: 5 } }],
    ['a scrolled chart', { dataZoom: [{ type: 'inside' }] }],
  ]) {
    const { layer, chart } = setUp()
    layer.place(chart, model(extra))
    assert.equal(layer.accepts([0]), false, what)
  }
  // A resize forgets the places until the next ECharts draw.
  const { layer, chart } = setUp()
  layer.place(chart, model())
  layer.resize()
  assert.equal(layer.accepts([0]), false, 'after a resize')
})
