// One change of the console's view (see ViewChange in bridge/protocol.ts) written into the view
// the page holds, where it belongs: the page's whole reading of a console:view change message,
// kept apart from the store so that it runs without a page.
import type { JsonValue, ViewChange } from '../bridge/protocol'

export type Container = Record<string, unknown> | unknown[]

function isContainer(value: unknown): value is Container {
  return typeof value === 'object' && value !== null
}

// Writes one change into the view; false when the view has no place for it (the page then asks
// for the whole view): a path through members or array places that do not exist, an array place
// out of range or to be removed, a change that is no [path] or [path, value].
export function applyChange(root: Container, change: ViewChange): boolean {
  if (!Array.isArray(change) || (change.length !== 1 && change.length !== 2)) return false
  const path = change[0]
  if (!Array.isArray(path) || path.length === 0) return false
  let parent: unknown = root
  for (let i = 0; i < path.length - 1; i++) {
    if (!isContainer(parent) || !Object.prototype.hasOwnProperty.call(parent, path[i])) return false
    parent = (parent as Record<string, unknown>)[path[i] as string]
  }
  const key = path[path.length - 1]
  if (Array.isArray(parent)) {
    if (typeof key !== 'number' || key < 0 || key >= parent.length || change.length !== 2) return false
    parent[key] = change[1]
    return true
  }
  if (!isContainer(parent) || typeof key !== 'string') return false
  if (change.length === 2) (parent as Record<string, JsonValue>)[key] = change[1] as JsonValue
  else delete (parent as Record<string, unknown>)[key]
  return true
}
