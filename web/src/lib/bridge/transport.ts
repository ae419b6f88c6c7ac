// How the page reaches the core: the desktop window injects
// window.__KORVU_BRIDGE__; a browser opened on the loopback bridge holds a key
// and talks HTTP to the same origin. Both count as "the shell".
import { adoptBridgeKey } from './key';
import { readEnvelope } from './envelope';

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface DesktopBridge {
  kind?: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (e: ShellEvent) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __KORVU_BRIDGE__?: DesktopBridge;
  }
}

export const BRIDGE_MISSING = 'The Korvudb bridge is not available in this page';

export function desktopBridge(): DesktopBridge | null {
  if (typeof window === 'undefined') return null;
  const b = window.__KORVU_BRIDGE__;
  return b && typeof b.invoke === 'function' && typeof b.listen === 'function' ? b : null;
}

let loopbackKey: string | null | undefined;

/** The loopback key, adopted from the address bar once per page load. */
export function bridgeKey(): string | null {
  if (loopbackKey === undefined) {
    if (typeof window === 'undefined') return (loopbackKey = null);
    let storage: Storage | null = null;
    try {
      storage = window.sessionStorage;
    } catch {
      storage = null;
    }
    loopbackKey = adoptBridgeKey({ location: window.location, storage, history: window.history });
  }
  return loopbackKey;
}

export function isDesktopShell(): boolean {
  return desktopBridge() !== null;
}

/** True in the desktop window, and in a browser that holds a loopback key. */
export function isShell(): boolean {
  return isDesktopShell() || bridgeKey() !== null;
}

let pageLabelText: string | null = null;

/**
 * This page's own label on the loopback bridge, sent with its calls and its
 * event stream, so that an event meant for the page that called (a job it
 * submitted has ended) reaches this tab and no other.
 */
export function pageLabel(): string {
  if (pageLabelText === null) {
    const bytes = new Uint8Array(12);
    globalThis.crypto.getRandomValues(bytes);
    pageLabelText = `page_${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
  }
  return pageLabelText;
}

async function loopbackInvoke(key: string, name: string, args: Record<string, unknown>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`/ipc/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Korvu-Key': key, 'X-Korvu-Window': pageLabel() },
      body: JSON.stringify(args),
      cache: 'no-store',
      credentials: 'omit',
    });
  } catch (e) {
    throw `The Korvudb bridge could not be reached: ${e instanceof Error ? e.message : String(e)}`;
  }
  return readEnvelope(response.status, await response.text());
}

export function rawInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  const desktop = desktopBridge();
  if (desktop) return desktop.invoke(name, args);
  const key = bridgeKey();
  if (key !== null) return loopbackInvoke(key, name, args);
  return Promise.reject(BRIDGE_MISSING);
}

// One event stream serves every subscription of the page.
let stream: EventSource | null = null;
const streamListeners = new Map<number, { event: string; listener: (e: MessageEvent) => void }>();
let nextStreamId = 1;

export function loopbackListen(event: string, cb: (e: ShellEvent) => void): number {
  const key = bridgeKey();
  if (key === null) throw BRIDGE_MISSING;
  if (!stream) stream = new EventSource(`/ipc/events?k=${encodeURIComponent(key)}&w=${pageLabel()}`);
  const id = nextStreamId++;
  const listener = (m: MessageEvent) => {
    let payload: unknown = null;
    try {
      payload = JSON.parse(String(m.data));
    } catch {
      return; // a frame that is not JSON carries nothing a handler could use
    }
    cb({ event, id, payload });
  };
  stream.addEventListener(event, listener);
  streamListeners.set(id, { event, listener });
  return id;
}

export function loopbackUnlisten(id: number): void {
  const entry = streamListeners.get(id);
  if (!entry) return;
  streamListeners.delete(id);
  stream?.removeEventListener(entry.event, entry.listener);
  if (streamListeners.size === 0 && stream) {
    stream.close();
    stream = null;
  }
}
