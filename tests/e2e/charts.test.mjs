// The training screen's live charts through the real page: the board's numbers and captions, an
// arc swapped into the right gauge, the trajectory's axis choice and comparison, the repetition
// chart scrolling through a long set, and a long press that offers the right repetition's
// deletion. The simulated member trains faster than life so that a set takes seconds.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { join } from 'node:path'
import { artifacts, press, saveScreenshot, waitUntil } from './peers.mjs'
import { onRoute, swipe, usePeers } from './session.mjs'
import { barsInSight, longPressBar, scrollAtRest, tapBar } from './charts-helpers.mjs'

const peers = usePeers({
  reset: async ({ machine }) => {
    await machine.control('tempo?factor=1')
    await machine.control('rate?hz=20')
  },
})

const training = (page) => page.locator('.screen.training')
const counted = (page, n, timeout = 60_000) => page.locator(`.screen.training[data-count="${n}"]`).waitFor({ timeout })

// The model a fed chart holds (axes, series and their data), as the page drew it last.
const chartModel = (page, testId) => page.getByTestId(testId).evaluate((element) => element.velmorkChart.model())
const seriesLengths = (model) => (model.series ?? []).map((s) => (s.data ?? []).length)

async function choose(page, opener, label, confirmText) {
  await page.getByTestId(opener).click()
  const dialog = page.getByRole('dialog')
  await dialog.getByRole('option', { name: label }).click()
  await dialog.getByRole('button', { name: confirmText }).click()
  await dialog.waitFor({ state: 'detached' })
}

// The member pulls `count` repetitions and lets go; resolves once the screen counted them.
async function pull(page, count, total) {
  await peers.machine.control(`pull?count=${count}`)
  await counted(page, total)
}

// A visitor's set of concentric training (target 16), the member standing still until told.
async function startSet({ width = 540, height = 960, language, tempo = 8 } = {}) {
  const { page, problems } = await peers.openConsole({ width, height })
  if (language === 'en') {
    await page.getByRole('button', { name: 'English' }).click()
    await press(page, page.getByRole('button', { name: 'Visitor Login' }))
    await onRoute(page, 'pages/home/index')
  } else {
    await peers.enterAsVisitor(page)
  }
  await peers.machine.control('member?mode=manual')
  await peers.machine.control('rate?hz=100')
  await peers.machine.control(`tempo?factor=${tempo}`)
  await swipe(page, -120)
  await page.locator('.card[data-front="true"][data-code="M03"]').waitFor()
  await peers.machine.waitForConsole()
  await page.locator('.card[data-front="true"] .start').click()
  await onRoute(page, 'pages/training/index')
  return { page, problems }
}

test('a long press on a repetition bar offers to delete that repetition; a tap shows its curves', async () => {
  const { page, problems } = await startSet()
  await peers.machine.control('pull?count=5')
  await counted(page, 5)

  // A short press is no long press: nothing is offered. The console answers the tap by drawing
  // that repetition's curves anew; by then a dialog it offered would be in the same round.
  const trajectory = page.getByTestId('trajectory-chart')
  const tappedAt = await trajectory.evaluate(() => performance.now())
  await tapBar(page, 2)
  await waitUntil(async () => (await trajectory.evaluate((e, after) => e.velmorkChart.draws().some(([start]) => start > after), tappedAt)),
    'the tapped repetition drawn')
  assert.equal(await page.getByRole('dialog').count(), 0)

  await longPressBar(page, 2)
  const confirm = page.getByRole('dialog').filter({ hasText: '您确定要删除第3次训练数据吗？' })
  await confirm.waitFor()
  await confirm.getByRole('button', { name: '确认' }).click()
  await counted(page, 4)
  // The chart is rebuilt without the deleted repetition.
  await waitUntil(async () => (await barsInSight(page)).held === 4, 'four bar pairs after the deletion')
  assert.deepEqual(problems, [])
})

// What ECharts draws for the repetition chart (with the page's formatters), reduced to what
// can leave the page: the value labels as written for a few values, and the goal mark.
const drawnBars = (page) => page.getByTestId('repetition-bars').evaluate((element) => {
  const drawn = element.velmorkChart.drawn()
  const label = drawn.series[0].label
  const write = (value) => label.formatter({ value })
  return {
    label: { fontSize: label.fontSize, rotate: label.rotate, written: [1235.56, 1199.73, 99.96, 12.345, 0.35].map(write) },
    top: drawn.yAxis[0].max,
    marks: (drawn.series[0].markLine?.data ?? []).map((m) => ({ y: m.yAxis, label: m.label?.show ? m.label.formatter : null })),
  }
})

async function submitGoals(page, fields) {
  await page.locator('.who').click()
  await page.getByRole('button', { name: '目标设置' }).click()
  const goals = page.getByRole('dialog', { name: '目标设置' })
  await goals.waitFor()
  for (const [name, value] of Object.entries(fields)) await goals.locator(`input[name="${name}"]`).fill(value)
  await goals.locator('input[name="count"]').press('Enter')
  await goals.waitFor({ state: 'detached' })
}

test('the bars keep their height under a goal: no line for a count-only goal, a far goal marked on the top edge; values fit and a tap shows them in full', async () => {
  const { page, problems } = await startSet({ width: 1080, height: 1920 })
  await pull(page, 3, 3)
  const before = await drawnBars(page)
  assert.deepEqual(before.marks, [])
  assert.ok(before.label.fontSize >= 24 && before.label.rotate === 90, JSON.stringify(before.label))
  assert.deepEqual(before.label.written, ['1236', '1200', '100', '12.3', '0.4'])

  // Submitted for its count only: the default power goal draws nothing and moves no axis.
  await submitGoals(page, { count: '20' })
  await training(page).and(page.locator('[data-target="20"]')).waitFor()
  assert.deepEqual(await drawnBars(page), before)

  // A goal the member set, far above the bars: the axis stays, the goal rests on its top.
  await submitGoals(page, { power: '7000' })
  await waitUntil(async () => (await drawnBars(page)).marks.length === 1, 'the goal marked')
  const marked = await drawnBars(page)
  assert.equal(marked.top, before.top)
  assert.deepEqual(marked.marks, [{ y: before.top, label: '↑ 轨迹线 7000' }])
  await saveScreenshot(page, 'charts-goal-far-zh')

  // A tap shows the pair's values as the machine reported them (the curves follow too).
  const model = await chartModel(page, 'repetition-bars')
  await tapBar(page, 1)
  const shown = page.getByTestId('bar-value')
  await shown.and(page.locator('[data-index="1"]')).waitFor()
  const text = await shown.innerText()
  for (const value of [model.series[0].data[1], model.series[1].data[1]]) assert.ok(text.includes(String(value)), `${text} holds ${value}`)
  const [box, chart] = [await shown.boundingBox(), await page.getByTestId('repetition-bars').boundingBox()]
  assert.ok(box.x >= chart.x && box.x + box.width <= chart.x + chart.width, 'the values stay on the chart')
  await saveScreenshot(page, 'charts-bar-value-zh')
  assert.deepEqual(problems, [])
})

test('the board shows padded numbers and captions without a blank; a tapped arc swaps with the right gauge', async () => {
  const { page, problems } = await startSet()
  const board = page.getByTestId('live-board')
  const text = async (testId) => ({
    filed: await board.getByTestId(testId).getAttribute('data-filed'),
    caption: (await board.getByTestId(testId).locator('.caption, .arc-caption').innerText()).trim(),
    number: (await board.getByTestId(testId).locator('.number, .arc-number').innerText()).trim(),
  })
  await peers.machine.control('pull?count=0')
  // Numbers move once the member pulls; power on a scale of 100 shows three integer digits.
  await board.getByTestId('gauge-left').locator('.number').filter({ hasNotText: /^000\.0$/ }).waitFor()
  await peers.machine.control('pause')

  const left = await text('gauge-left')
  assert.equal(left.filed, 'power')
  assert.equal(left.caption, '功率(W)')
  assert.match(left.number, /^\d{3}\.\d$/)
  const right = await text('gauge-right')
  assert.equal(right.caption, '力量(kg)')
  assert.match(right.number, /^(\d{2}|\d{3,})\.\d$/, 'a scale of 35 pads to two digits, never cuts')
  const arcs = []
  for (let i = 0; i < 6; i++) arcs.push(await text(`arc-${i}`))
  assert.deepEqual(arcs.map((a) => a.caption), ['位移(m)', '速度(m/s)', 'RFD(N/S)', '能量消耗(cal)', '训练次数', '时间(s)'])
  for (const arc of arcs) assert.match(arc.number, /^\d+(\.\d+)?$/, `${arc.caption}: a plain number`)
  // Each ring's coloured length is its fill's share of the ring's sweep (gauges, then arcs).
  const rings = await board.locator('circle.fill').evaluateAll((circles) => circles.map((circle) => {
    const dash = (element) => Number(element.getAttribute('stroke-dasharray').split(' ')[0])
    return { share: Number(circle.dataset.share), drawn: dash(circle), sweep: dash(circle.parentElement.querySelector('circle.track')) }
  }))
  assert.equal(rings.length, 8)
  for (const ring of rings) {
    assert.ok(ring.share >= 0 && ring.share <= 1 && ring.sweep > 0, JSON.stringify(ring))
    assert.ok(Math.abs(ring.drawn - ring.share * ring.sweep) < 0.02, JSON.stringify(ring))
  }
  assert.ok(rings[0].share > 0, 'the power gauge fills once the member pulls')

  // The speed arc and the right gauge trade their whole records.
  await board.getByTestId('arc-1').click()
  await board.getByTestId('gauge-right').and(page.locator('[data-filed="speed"]')).waitFor()
  const swapped = await text('gauge-right')
  assert.equal(swapped.caption, '速度(m/s)')
  assert.match(swapped.number, /^\d{2,}\.\d$/, 'a scale of 15 pads to two digits')
  const arc = await text('arc-1')
  assert.deepEqual([arc.filed, arc.caption], ['pull', '力量(kg)'])
  assert.equal((await text('gauge-left')).filed, 'power', 'the left gauge always shows power')
  assert.deepEqual(problems, [])
})

// Two boxes share no pixel.
const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y

for (const language of ['zh', 'en']) {
  test(`every board text has its room (${language}): long numbers inside their rings, arc captions clear of the buttons`, async () => {
    const { page, problems } = await startSet({ width: 1080, height: 1920, language })
    // The longest strength a gauge writes in full (from a million on it is written short).
    await peers.machine.control('report?field=pull&value=999999.9')
    await peers.machine.control('report?field=energe&value=1234.56')
    await pull(page, 1, 1)
    const right = page.getByTestId('gauge-right')
    await right.locator('.number', { hasText: '999999.9' }).waitFor()
    await page.getByTestId('arc-3').locator('.arc-number', { hasText: '1234.56' }).waitFor()

    const boxOf = (locator) => locator.boundingBox()
    const left = await boxOf(page.getByTestId('gauge-left').locator('.number'))
    const strength = await boxOf(right.locator('.number'))
    const board = await boxOf(page.getByTestId('live-board'))
    assert.ok(apart(left, strength), 'the numbers of the two gauges stand apart')
    assert.ok(strength.x >= board.x + board.width / 2, 'the strength stays in its own gauge')
    // Inside the ring: no wider than the ring's inside (the ring's circle through its band's middle).
    const rings = await page.locator('[data-testid="live-board"] circle.track').evaluateAll((circles) =>
      circles.map((c) => ({ r: Number(c.getAttribute('r')), band: Number(c.getAttribute('stroke-width')) })))
    const gaugeInside = 2 * (rings[1].r - rings[1].band / 2)
    assert.ok(strength.width <= gaugeInside, `${strength.width} px in ${gaugeInside} px`)
    const buttons = await boxOf(page.locator('.actions'))
    const captions = []
    for (let i = 0; i < 6; i++) {
      const arc = page.getByTestId(`arc-${i}`)
      const number = await boxOf(arc.locator('.arc-number'))
      const caption = await boxOf(arc.locator('.arc-caption'))
      const inside = 2 * (rings[2 + i].r - rings[2 + i].band / 2)
      assert.ok(number.width <= inside, `arc ${i}: ${number.width} px in ${inside} px`)
      assert.ok(caption.height >= 24, `arc ${i}: caption ${caption.height} px tall`)
      assert.ok(caption.y + caption.height <= buttons.y - 40, `arc ${i}: caption ends ${buttons.y - caption.y - caption.height} px above the buttons`)
      for (const other of captions) assert.ok(apart(caption, other), `arc ${i}: captions apart`)
      captions.push(caption)
    }
    assert.ok(apart(await boxOf(page.getByTestId('count-target')), await boxOf(page.getByTestId('arc-4').locator('.arc-number'))))
    await saveScreenshot(page, `charts-board-long-numbers-${language}`)
    await peers.machine.control('report')
    assert.deepEqual(problems, [])
  })
}

test('an alarm during a set rims the screen, an emergency stop the widest; Pause and End stay free to press', async () => {
  const { page, problems } = await startSet({ width: 1080, height: 1920 })
  await pull(page, 1, 1)
  const rim = page.getByTestId('alarm-rim')
  const ticker = page.getByRole('alert')
  await peers.machine.control('alarm?name=DoorOpened')
  await rim.and(page.locator('[data-emergency="false"]')).waitFor()
  await ticker.filter({ hasText: '控制柜门开' }).waitFor()
  const width = (locator) => locator.evaluate((e) => Number.parseFloat(getComputedStyle(e).boxShadow.match(/(\d+(?:\.\d+)?)px\s*(?:inset|$)/)?.[1] ?? 0))
  const door = await width(rim)
  await peers.machine.control('alarm?name=EmergencyStop')
  await rim.and(page.locator('[data-emergency="true"]')).waitFor()
  assert.ok((await width(rim)) > door && door >= 8, 'the emergency stop rims widest')
  // The ticker's own red line, larger than a caption, and still near the top left.
  const size = await ticker.evaluate((e) => ({ font: Number.parseFloat(getComputedStyle(e).fontSize), color: getComputedStyle(e).color }))
  assert.ok(size.font >= 36, `${size.font} px`)
  assert.equal(size.color, 'rgb(255, 0, 0)')
  // The controls to stop with take their touches as before and are not covered by the ticker.
  const tickerBox = await ticker.boundingBox()
  for (const action of ['stopTraining', 'closeTraining']) {
    const button = page.locator(`[data-action="${action}"]`)
    const box = await button.boundingBox()
    assert.ok(apart(box, tickerBox), `${action} clear of the ticker`)
    const hit = await page.evaluate(([x, y, name]) => document.elementFromPoint(x, y)?.closest(`[data-action="${name}"]`) !== null,
      [box.x + box.width / 2, box.y + box.height / 2, action])
    assert.ok(hit, `${action} takes the touch`)
  }
  // Inside the rim, over the screen's own dark (the rim is red like the text).
  assert.ok(tickerBox.y >= 24 && tickerBox.x >= 24, JSON.stringify(tickerBox))
  await ticker.filter({ hasText: '急停报警' }).waitFor({ timeout: 6000 })
  await page.waitForTimeout(400)  // the ticker's turn has settled, for the picture only
  await saveScreenshot(page, 'charts-emergency-stop-zh')
  await press(page, page.locator('[data-action="stopTraining"]'))
  await peers.machine.control('clear-alarm')
  await rim.waitFor({ state: 'detached' })
  assert.deepEqual(problems, [])
})

test('the trajectory follows the chosen axes and compares every repetition until the next live sample', async () => {
  const { page, problems } = await startSet()
  await pull(page, 3, 3)
  await press(page, page.locator('[data-action="handledToggle"]'))
  await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
  const curves = 'trajectory-chart'
  // At rest nothing is drawn until a bar is tapped: its repetition's CON and ECC curves, power
  // over movement.
  await tapBar(page, 1)
  await waitUntil(async () => seriesLengths(await chartModel(page, curves)).every((n) => n > 0), 'the tapped repetition')
  let model = await chartModel(page, curves)
  assert.equal(model.series.length, 2)
  const powers = model.series.flatMap((s) => s.data.map((p) => p[1]))
  assert.ok(powers.some((y) => Math.abs(y) > 10), 'power values')

  await choose(page, 'axis-y', '速度(m/s)', '确认')
  await page.getByTestId('axis-y').filter({ hasText: '速度(m/s)' }).waitFor()
  await waitUntil(async () => (await chartModel(page, curves)).yAxis?.max !== model.yAxis?.max, 'the speed range')
  model = await chartModel(page, curves)
  assert.ok(model.yAxis.max <= 10 && model.yAxis.min >= -10 && model.yAxis.max % 2 === 0, JSON.stringify(model.yAxis))
  const speeds = model.series.flatMap((s) => s.data.map((p) => p[1]))
  assert.ok(speeds.length > 0 && speeds.every((y) => Math.abs(y) <= model.yAxis.max), 'the curves are recomputed as speeds')

  await choose(page, 'axis-x', '时间(s)', '确认')
  await page.getByTestId('axis-x').filter({ hasText: '时间(s)' }).waitFor()
  await waitUntil(async () => (await chartModel(page, curves)).xAxis?.max !== model.xAxis?.max, 'the time range')

  // Comparison: a CON and an ECC curve per stored repetition.
  await page.getByTestId('track-compare').click()
  await page.getByTestId('track-compare').and(page.locator('.on')).waitFor()
  await waitUntil(async () => seriesLengths(await chartModel(page, curves)).filter((n) => n > 0).length === 6, 'six curves')

  // The next moving sample leaves the comparison for the live repetition.
  await peers.machine.control('pull?count=1')
  await page.getByTestId('track-compare').and(page.locator(':not(.on)')).waitFor()
  await waitUntil(async () => seriesLengths(await chartModel(page, curves)).filter((n) => n > 0).length <= 2, 'the live curves only')
  assert.deepEqual(problems, [])
})

// On a slow machine a chart's draw may take longer than a display frame. Every canvas clearing
// here takes 25 ms (ECharts clears its canvas on each draw; the live layer only when the chart
// takes its points over). While the member pulls fast, the trajectory is drawn by ECharts at each
// new repetition and on the live layer in between; after a slow draw the page is left at least as
// long as it took before the chart draws again, on either.
test('compared curves: the tooltip stays on the chart, holds what fits and names each repetition; axis texts are readable', async () => {
  const { page, problems } = await startSet({ width: 1080, height: 1920, tempo: 20 })
  await pull(page, 20, 20)
  await press(page, page.locator('[data-action="handledToggle"]'))
  await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
  await page.getByTestId('track-compare').click()
  await page.getByTestId('track-compare').and(page.locator('.on')).waitFor()
  const chart = page.getByTestId('trajectory-chart')
  await waitUntil(async () => (await chartModel(page, 'trajectory-chart')).series.length === 40, 'forty curves')
  const box = await chart.boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  // What ECharts was given, and its tooltip written for a point on every curve, as a finger
  // in the chart's middle sees them.
  const drawn = await chart.evaluate((element) => {
    const option = element.velmorkChart.drawn()
    const tip = option.tooltip[0]
    const params = option.series.map((s, i) => ({ seriesIndex: i, marker: '', value: s.data[Math.floor(s.data.length / 2)] ?? [0, 0] }))
    return {
      confine: tip.confine, pointerLabel: tip.axisPointer.label,
      ticks: [option.xAxis[0].axisLabel.fontSize, option.yAxis[0].axisLabel.fontSize],
      lines: [...new DOMParser().parseFromString(tip.formatter(params), 'text/html').body.children].map((line) => line.textContent),
      height: element.clientHeight,
    }
  })
  assert.equal(drawn.confine, true)
  assert.equal(drawn.pointerLabel.color, '#ffffff')
  assert.notEqual(drawn.pointerLabel.backgroundColor, '#ffffff')
  for (const size of [...drawn.ticks, drawn.pointerLabel.fontSize]) assert.ok(size >= 24, `${size} px`)
  assert.ok(drawn.lines.length >= 2 && drawn.lines.length * 36 <= drawn.height, `${drawn.lines.length} lines in ${drawn.height} px`)
  for (const line of drawn.lines) assert.match(line, /^第([1-9]|1[0-9]|20)次 (向心|离心)  -?[0-9.]+$/)
  // The tooltip the finger brought up lies inside the chart.
  const tip = chart.locator('.trajectory-tip').first()
  await tip.waitFor()
  const tipBox = await chart.locator('div:has(> .trajectory-tip)').boundingBox()
  assert.ok(tipBox.y >= box.y - 1 && tipBox.y + tipBox.height <= box.y + box.height + 1, JSON.stringify({ tipBox, box }))
  assert.match(await tip.innerText(), /^第([1-9]|1[0-9]|20)次 (向心|离心)/)
  await saveScreenshot(page, 'charts-compare-tooltip-zh')
  assert.deepEqual(problems, [])
})

test('a slow chart draw leaves the page as long again before the chart draws again', async () => {
  const { page, problems } = await startSet()
  await press(page, page.locator('[data-action="handledToggle"]'))
  await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
  const slowFrom = await page.evaluate(() => {
    const clear = CanvasRenderingContext2D.prototype.clearRect
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      const until = performance.now() + 25
      while (performance.now() < until);
      return clear.apply(this, args)
    }
    return performance.now()
  })
  await peers.machine.control('pull?count=0')
  // The chart keeps its last 50 draws: gather them while the member pulls.
  const list = []
  await waitUntil(async () => {
    const from = list.at(-1)?.[0] ?? slowFrom
    list.push(...(await page.getByTestId('trajectory-chart').evaluate((element, after) => element.velmorkChart.draws().filter(([start]) => start > after), from)))
    return list.filter(([, , how]) => how === 'chart').length >= 8 || (await page.waitForTimeout(200), false)
  }, 'eight slow draws', 30_000)
  await peers.machine.control('pause')
  assert.ok(list.some(([, , how]) => how === 'layer'), 'the curve also grew on the live layer')
  for (let i = 1; i < list.length; i++) {
    const [start, end, how] = list[i - 1]
    if (how === 'chart') assert.ok(end - start >= 25, `draw ${i - 1} took ${end - start} ms`)
    assert.ok(list[i][0] - end >= end - start - 0.01, `draw ${i} began ${list[i][0] - end} ms after one of ${end - start} ms`)
  }
  assert.deepEqual(problems, [])
})

// While the member pulls, the growing curve is drawn on the live layer over the chart; once the
// stream rests the chart draws every point itself and the layer is emptied. Every pixel the layer
// painted must lie on the curve the chart then draws (within 2 pixels: the layer's segments are
// straight where the chart smooths them, and a dotted line's dots may fall a pixel apart).
test('the live layer draws the growing curve where the chart draws it once the stream rests', async () => {
  const { page, problems } = await startSet({ tempo: 1 })
  await press(page, page.locator('[data-action="handledToggle"]'))
  await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
  const chart = page.getByTestId('trajectory-chart')
  // What a curve pixel is: the CON (#feba11) and ECC (#ff7d43) colours, not the white axes or
  // the dark ground.
  const pixels = (element, which) => {
    const canvas = which === 'layer' ? element.querySelector('canvas.live-layer') : element.querySelector('canvas:not(.live-layer)')
    const { data, width } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
    const list = []
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 128 && data[i] > 200 && data[i + 1] > 90 && data[i + 2] < 100) list.push([(i / 4) % width, Math.floor(i / 4 / width)])
    }
    return list
  }
  await peers.machine.control('pull?count=1')
  await waitUntil(async () => (await chart.evaluate((e) => e.velmorkChart.draws().filter(([, , how]) => how === 'layer').length)) >= 20, 'the curve growing on the layer')
  await peers.machine.control('pause')
  // The stream has rested for a tenth of a second, the chart has not taken the points over yet.
  const live = await chart.evaluate(async (element, pick) => {
    const length = () => element.velmorkChart.model().series.reduce((n, s) => n + s.data.length, 0)
    for (let last = -1; ; ) {
      const now = length()
      if (now === last) break
      last = now
      await new Promise((resolve) => setTimeout(resolve, 100))
    }
    const pixelsOf = new Function(`return (${pick})`)()
    return { last: element.velmorkChart.draws().at(-1)[2], layer: pixelsOf(element, 'layer') }
  }, pixels.toString())
  assert.equal(live.last, 'layer', 'the newest points were on the layer')
  assert.ok(live.layer.length > 50, `the layer painted the curve (${live.layer.length} pixels)`)
  await waitUntil(async () => (await chart.evaluate((e) => e.velmorkChart.draws().at(-1)[2])) === 'chart', 'the chart taking the points over')
  const folded = await chart.evaluate((element, pick) => {
    const pixelsOf = new Function(`return (${pick})`)()
    return { chart: pixelsOf(element, 'chart'), layer: pixelsOf(element, 'layer').length }
  }, pixels.toString())
  assert.equal(folded.layer, 0, 'the layer is empty once the chart has the points')
  const onCurve = new Set(folded.chart.map(([x, y]) => `${x},${y}`))
  const near = ([x, y]) => {
    for (let dx = -2; dx <= 2; dx++) for (let dy = -2; dy <= 2; dy++) if (onCurve.has(`${x + dx},${y + dy}`)) return true
    return false
  }
  const astray = live.layer.filter((p) => !near(p))
  assert.ok(astray.length <= live.layer.length / 100, `${astray.length} of ${live.layer.length} layer pixels off the curve, e.g. ${JSON.stringify(astray.slice(0, 5))}`)
  assert.deepEqual(problems, [])
})

test('a long set scrolls the repetition chart: the newest bars stay in sight and earlier ones can be scrolled back', async () => {
  const { page, problems } = await startSet({ tempo: 20 })
  await pull(page, 40, 40)
  const bars = 'repetition-bars'
  await waitUntil(async () => (await barsInSight(page)).held === 40, 'forty bar pairs')
  const model = await chartModel(page, bars)
  assert.equal(model.xAxis.data.length, 44, 'categories 16, then 30, then 44')
  assert.deepEqual(seriesLengths(model), [40, 40])
  for (const value of [...model.series[0].data, ...model.series[1].data]) assert.ok(value > 0, 'both bars stand on the axis')
  await waitUntil(async () => (await barsInSight(page)).last === 39, 'the newest bar in sight')
  const sight = await barsInSight(page)
  assert.equal(sight.last - sight.first + 1, 16, JSON.stringify(sight))

  // A finger dragging right brings earlier repetitions back.
  const box = await page.getByTestId(bars).boundingBox()
  const y = box.y + box.height / 2
  await page.mouse.move(box.x + box.width * 0.2, y)
  await page.mouse.down()
  await page.mouse.move(box.x + box.width * 0.8, y, { steps: 12 })
  await page.mouse.up()
  await waitUntil(async () => (await barsInSight(page)).first < sight.first, 'earlier bars in sight')
  // Scrolled back, a long press still finds the bar under the finger, once the chart has come to
  // rest: the chart reports its scrolling at most every 100 ms, so the marks may follow the
  // drag's last moves after the finger has left.
  await scrollAtRest(page)
  const back = await barsInSight(page)
  await longPressBar(page, back.first + 1)
  await page.getByRole('dialog').filter({ hasText: `您确定要删除第${back.first + 2}次训练数据吗？` }).waitFor()
  assert.deepEqual(problems, [])
})

for (const language of ['zh', 'en']) {
  test(`screenshots at the console's size (${language}): board, trajectory, comparison, a 40-repetition chart`, async () => {
    const { page, problems } = await startSet({ width: 1080, height: 1920, language, tempo: 16 })
    await pull(page, 40, 40)
    await waitUntil(async () => (await barsInSight(page)).last === 39, 'the newest bar in sight')
    await saveScreenshot(page, `charts-board-${language}`)
    await page.getByTestId('repetition-chart').screenshot({ path: join(artifacts, `charts-repetitions-40-${language}.png`) })
    // The member at rest: the newest repetition's curves, as a tap on its bar shows them.
    await tapBar(page, 39)
    await press(page, page.locator('[data-action="handledToggle"]'))
    await page.locator('.screen.training[data-toggle="scatter"]').waitFor()
    await page.waitForTimeout(300)
    await saveScreenshot(page, `charts-trajectory-${language}`)
    await page.getByTestId('track-compare').click()
    await page.getByTestId('track-compare').and(page.locator('.on')).waitFor()
    await page.waitForTimeout(300)
    await saveScreenshot(page, `charts-compare-${language}`)
    assert.deepEqual(problems, [])
  })
}
