// Pressing the training screen's repetition chart where a finger would: the page marks, after
// each draw of the chart, where the categories in sight lie (data-bar-x: category index -> x in
// CSS pixels from the chart's left edge, data-bar-y: a height inside the bars, data-bars: how
// many bar pairs the chart holds). These helpers read the marks and press that point.
import assert from 'node:assert/strict'

const bars = (page) => page.getByTestId('repetition-bars')

// The page point (CSS pixels) of bar `index` (0-based); waits until the chart holds that bar and
// has it in sight.
export async function barPoint(page, index, { timeout = 10_000 } = {}) {
  const chart = bars(page)
  const handle = await chart.elementHandle({ timeout })
  const marks = await page.waitForFunction(
    ([element, wanted]) => {
      const held = Number(element.dataset.bars ?? 0)
      const x = JSON.parse(element.dataset.barX ?? '{}')
      return held > wanted && x[wanted] !== undefined ? { x: x[wanted], y: Number(element.dataset.barY) } : false
    },
    [handle, index],
    { timeout },
  ).then((h) => h.jsonValue())
  const box = await chart.boundingBox()
  assert.ok(box, 'the repetition chart is on screen')
  return { x: box.x + marks.x, y: box.y + Math.min(Math.max(marks.y, 1), box.height - 1) }
}

// The bars the chart holds and the first and last category in sight.
export async function barsInSight(page) {
  return bars(page).evaluate((element) => {
    const indexes = Object.keys(JSON.parse(element.dataset.barX ?? '{}')).map(Number).sort((a, b) => a - b)
    return { held: Number(element.dataset.bars ?? 0), first: indexes[0] ?? -1, last: indexes.at(-1) ?? -1 }
  })
}

// A short press on bar `index`: the console shows that repetition's curves. Resolves once the
// page has taken it as a tap (data-press="tap"): no long press can follow from it.
export async function tapBar(page, index) {
  const { x, y } = await barPoint(page, index)
  await page.mouse.move(x, y)
  await page.mouse.down()
  await page.mouse.up()
  await bars(page).and(page.locator('[data-press="tap"]')).waitFor()
}

// A press held on bar `index` until the page has reported it as a long press (data-press="long",
// after 500 ms): the console offers to delete that repetition.
export async function longPressBar(page, index) {
  const { x, y } = await barPoint(page, index)
  await page.mouse.move(x, y)
  await page.mouse.down()
  await bars(page).and(page.locator('[data-press="long"]')).waitFor()
  await page.mouse.up()
}

// Waits until a scroll of the repetition chart has ended and its marks were taken after its
// last move (data-scroll-rest).
export async function scrollAtRest(page) {
  await bars(page).and(page.locator('[data-scroll-rest="true"]')).waitFor()
}
