// The mode cards' pictures take 1.9 MiB each once decoded. A new element for the same picture is
// decoded anew, into memory the engine gives back only much later (Chromium held 16 MiB more for
// every showing of the mode panel, up to half a gigabyte), so each picture's element is made once
// and kept for the page's life, in or out of the page, and what the engine decoded for it once is
// drawn again.
//
// Kept by card and picture: the eight modes bring eight; a launch data with other pictures adds a
// few, and past the limit the oldest element goes (its picture with it).
const kept = new Map<string, HTMLImageElement>()
const limit = 16

export function keptPicture(code: string, address: string): HTMLImageElement {
  const key = `${code} ${address}`
  let picture = kept.get(key)
  if (!picture) {
    picture = new Image()
    picture.className = 'picture'
    picture.alt = ''
    picture.draggable = false
    picture.dataset.code = code
    picture.src = address
    kept.set(key, picture)
    for (const [oldKey, old] of kept) {
      if (kept.size <= limit) break
      old.remove()
      old.removeAttribute('src')
      kept.delete(oldKey)
    }
  }
  return picture
}
