// The browser backend's printed address carries the run's token. The answer to that address
// has already set the cookie that carries it from now on, so the token leaves the address bar
// and the history entry: nobody reads it over the member's shoulder or from the history later.
export function dropTokenFromAddress(): void {
  const url = new URL(location.href)
  if (!url.searchParams.has('token')) return
  url.searchParams.delete('token')
  history.replaceState(history.state, '', url.pathname + url.search + url.hash)
}
