// The page's reading of the console's view changes: each lands where its path says, and one
// that has no place is refused (the page then asks for the whole view) without touching the view.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { applyChange } from '../src/store/viewChanges.ts'

const view = () => ({
  seq: 4,
  stack: [{ id: 1, route: 'pages/home/index', view: { title: 'a', list: [1, 2, 3], user: { name: 'x' } } }],
  toast: null,
  global: { powerUnit: 'kg', online: true },
})

test('changes land where their path says', () => {
  const cases = [
    ['a leaf of an object', [['global', 'powerUnit'], 'lb'], (v) => v.global.powerUnit, 'lb'],
    ['a place of an array', [['stack', 0, 'view', 'list', 1], 9], (v) => v.stack[0].view.list, [1, 9, 3]],
    ['a new member', [['stack', 0, 'view', 'extra'], { n: 1 }], (v) => v.stack[0].view.extra, { n: 1 }],
    ['a removed member', [['stack', 0, 'view', 'user']], (v) => 'user' in v.stack[0].view, false],
    ['null over an object', [['stack', 0, 'view', 'user'], null], (v) => v.stack[0].view.user, null],
    ['an object over null', [['toast'], { id: 3, text: 'hi' }], (v) => v.toast, { id: 3, text: 'hi' }],
    ['a whole screen entry', [['stack', 0], { id: 2, route: 'r', view: {} }], (v) => v.stack[0], { id: 2, route: 'r', view: {} }],
    ['an array whole', [['stack', 0, 'view', 'list'], []], (v) => v.stack[0].view.list, []],
  ]
  for (const [what, change, read, expected] of cases) {
    const v = view()
    assert.equal(applyChange(v, change), true, what)
    assert.deepEqual(read(v), expected, what)
  }
})

test('a change with no place is refused and leaves the view as it was', () => {
  const cases = [
    ['not a list', { path: ['toast'] }],
    ['no path', [[]]],
    ['three members', [['toast'], 1, 2]],
    ['a path that is no list', ['toast', 1]],
    ['through a missing member', [['stack', 0, 'missing', 'x'], 1]],
    ['through a missing place', [['stack', 5, 'view'], 1]],
    ['through a leaf', [['global', 'powerUnit', 'x'], 1]],
    ['through null', [['toast', 'text'], 'x']],
    ['an array place past the end', [['stack', 0, 'view', 'list', 3], 4]],
    ['a negative array place', [['stack', 0, 'view', 'list', -1], 4]],
    ['an array place by name', [['stack', 0, 'view', 'list', 'length'], 0]],
    ['an array place removed', [['stack', 0, 'view', 'list', 0]]],
    ['an object member by number', [['global', 0], 1]],
    ['an inherited member on the way', [['global', 'constructor', 'name'], 'x']],
  ]
  for (const [what, change] of cases) {
    const v = view()
    assert.equal(applyChange(v, change), false, what)
    assert.deepEqual(v, view(), what)
  }
})
