// The host bridge as the page sees it: commands, events, the application version.
//
// Wire (JSON text, one message each way at a time):
//   page → host  {kind:"invoke", id, cmd, args} | {kind:"emit", event, payload}
//   host → page  {kind:"reply", id, ok, result | error} | {kind:"event", event, payload}
//                | {kind:"batch", messages:[event, ...]}: events that belong together, in order
//
// The transport is the WebKit window's script message handler "velmork" when there is one
// (host → page arrives through window.__velmorkReceive), else the browser backend's WebSocket
// at /bridge on the page's own origin (its cookie carries the run's token).
import type { JsonValue } from './protocol'

export interface BridgeEvent<T = JsonValue> {
  event: string
  payload: T
}
export type Unlisten = () => void
type Handler = (event: BridgeEvent<any>) => void

interface Transport {
  send(text: string): void
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): void }> }
    __velmorkReceive?: (text: string) => void
  }
}

class WebKitTransport implements Transport {
  constructor(private readonly handler: { postMessage(message: unknown): void }) {}
  send(text: string) {
    this.handler.postMessage(text)
  }
}

// Messages wait while the socket is (re)connecting; the connection comes back by itself.
class SocketTransport implements Transport {
  private socket: WebSocket | null = null
  private queue: string[] = []
  private opened = false
  constructor(private readonly onText: (text: string) => void, private readonly onOpen: () => void) {
    this.connect()
  }
  private connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:'
    const socket = new WebSocket(`${scheme}//${location.host}/bridge`)
    this.socket = socket
    socket.onopen = () => {
      this.opened = true
      const waiting = this.queue
      this.queue = []
      for (const text of waiting) socket.send(text)
      this.onOpen()
    }
    socket.onmessage = (m) => this.onText(String(m.data))
    socket.onclose = () => {
      const wasOpen = this.opened
      this.opened = false
      this.socket = null
      setTimeout(() => this.connect(), wasOpen ? 200 : 1000)
    }
  }
  send(text: string) {
    if (this.opened && this.socket) this.socket.send(text)
    else this.queue.push(text)
  }
}

export class Bridge {
  private transport: Transport
  private listeners = new Map<string, Map<number, Handler>>()
  private pending = new Map<number, { resolve(v: JsonValue): void; reject(e: string): void }>()
  private nextId = 1
  private reconnectHandlers: Array<() => void> = []
  readonly kind: 'webkit' | 'socket'

  constructor() {
    const handler = window.webkit?.messageHandlers?.velmork
    window.__velmorkReceive = (text: string) => this.receive(text)
    if (handler) {
      this.kind = 'webkit'
      this.transport = new WebKitTransport(handler)
    } else {
      this.kind = 'socket'
      let first = true
      this.transport = new SocketTransport(
        (text) => this.receive(text),
        () => {
          if (!first) for (const h of this.reconnectHandlers) h()
          first = false
        },
      )
    }
  }

  /** A host command: resolves with its result, rejects with the host's error text. */
  invoke<T = JsonValue>(cmd: string, args: Record<string, JsonValue> = {}): Promise<T> {
    const id = this.nextId++
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: JsonValue) => void, reject })
      this.send({ kind: 'invoke', id, cmd, args })
    })
  }

  /** The application version, "0.3.3". */
  appVersion(): Promise<string> {
    return this.invoke<string>('plugin:app|version')
  }

  /** Reaches every host listener of that name, and every page listener unless the host keeps
   *  events of that name to itself (the console's own inbound messages). */
  emit(event: string, payload: JsonValue = null): Promise<void> {
    this.send({ kind: 'emit', event, payload })
    return Promise.resolve()
  }

  listen<T = JsonValue>(event: string, handler: (e: BridgeEvent<T>) => void): Unlisten {
    const id = this.nextId++
    let byId = this.listeners.get(event)
    if (!byId) this.listeners.set(event, (byId = new Map()))
    byId.set(id, handler)
    return () => {
      this.listeners.get(event)?.delete(id)
    }
  }

  once<T = JsonValue>(event: string, handler: (e: BridgeEvent<T>) => void): Unlisten {
    const unlisten = this.listen<T>(event, (e) => {
      unlisten()
      handler(e)
    })
    return unlisten
  }

  /** Called after the browser backend's socket came back: the console should resend its view. */
  onReconnect(handler: () => void) {
    this.reconnectHandlers.push(handler)
  }

  private send(message: object) {
    this.transport.send(JSON.stringify(message))
  }

  private receive(text: string) {
    let message: any
    try {
      message = JSON.parse(text)
    } catch {
      return
    }
    this.handle(message)
  }

  private handle(message: any) {
    if (message?.kind === 'batch' && Array.isArray(message.messages)) {
      // Events that belong together (one publish of the console), in order.
      for (const inner of message.messages) if (inner?.kind !== 'batch') this.handle(inner)
    } else if (message?.kind === 'reply') {
      const waiter = this.pending.get(message.id)
      if (!waiter) return
      this.pending.delete(message.id)
      if (message.ok) waiter.resolve(message.result)
      else waiter.reject(String(message.error))
    } else if (message?.kind === 'event' && typeof message.event === 'string') {
      const byId = this.listeners.get(message.event)
      if (!byId) return
      for (const handler of [...byId.values()]) {
        try {
          handler({ event: message.event, payload: message.payload })
        } catch (error) {
          reportError(error)
        }
      }
    }
  }
}

let reportError: (error: unknown) => void = (error) => console.error(error)
export function setErrorReporter(reporter: (error: unknown) => void) {
  reportError = reporter
}

export const bridge = new Bridge()
