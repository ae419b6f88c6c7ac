import { invoke } from './commands';
import { desktopBridge, loopbackListen, loopbackUnlisten, type ShellEvent } from './transport';

export type SubscriptionTarget =
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: 'Window'; label: string };

export type Unsubscribe = () => Promise<void>;

/**
 * Registers `handler` for the core's event `event` and resolves with the
 * function that ends the subscription. Handlers run in delivery order.
 */
export async function subscribe<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
  target: SubscriptionTarget = { kind: 'Any' },
): Promise<Unsubscribe> {
  const desktop = desktopBridge();
  if (desktop) {
    const id = desktop.listen(event, handler as (e: ShellEvent) => void);
    try {
      await invoke('plugin:event|listen', { event, target, handler: id });
    } catch (e) {
      desktop.unlisten(id);
      throw e;
    }
    let done = false;
    return async () => {
      if (done) return;
      done = true;
      desktop.unlisten(id);
      await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }
  const id = loopbackListen(event, handler as (e: ShellEvent) => void);
  return async () => loopbackUnlisten(id);
}
