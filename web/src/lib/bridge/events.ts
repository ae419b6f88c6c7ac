import { invoke } from './commands';
import { desktopBridge, isShell, loopbackListen, loopbackUnlisten, type ShellEvent } from './transport';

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

/** The core's word that a query job this page submitted has ended: its id and status only. */
export const QUERY_JOB_FINISHED_EVENT = 'korvu://query_job_finished';

export interface JobFinishedNotice {
  jobId: string;
  status: string;
}

/** What a job runner waits on besides its poll period. */
export interface JobNotices {
  /**
   * `finished` resolves once the notice for `jobId` has come, at once when it
   * came before the call; `release` ends the wait (call it when the run ends).
   */
  watch(jobId: string): { finished: Promise<void>; release(): void };
}

// Notices that came before anyone watched their job (the job ended before
// its submit's answer was read); the oldest go first.
const UNCLAIMED_NOTICES = 256;

/** A book of notices: `deliver` takes each event payload as it arrives. */
export function createJobNotices(): { notices: JobNotices; deliver(payload: unknown): void } {
  const unclaimed = new Set<string>();
  const waiting = new Map<string, () => void>();
  const deliver = (payload: unknown) => {
    const jobId = (payload as Partial<JobFinishedNotice> | null)?.jobId;
    if (typeof jobId !== 'string' || !jobId) return;
    const wake = waiting.get(jobId);
    if (wake) {
      waiting.delete(jobId);
      wake();
      return;
    }
    unclaimed.add(jobId);
    if (unclaimed.size > UNCLAIMED_NOTICES) unclaimed.delete(unclaimed.values().next().value as string);
  };
  const notices: JobNotices = {
    watch(jobId) {
      if (unclaimed.delete(jobId)) return { finished: Promise.resolve(), release: () => {} };
      let wake: () => void = () => {};
      const finished = new Promise<void>((resolve) => {
        wake = resolve;
      });
      waiting.set(jobId, wake);
      return {
        finished,
        release: () => {
          if (waiting.get(jobId) === wake) waiting.delete(jobId);
        },
      };
    },
  };
  return { notices, deliver };
}

let pageNotices: Promise<JobNotices | null> | null = null;

/**
 * The page's one subscription to job-finished notices, made on first use and
 * kept for the page's life; null outside the shell or when subscribing fails
 * (the runner then only polls, and the next run tries again).
 */
export function pageJobNotices(): Promise<JobNotices | null> {
  if (!isShell()) return Promise.resolve(null);
  if (!pageNotices) {
    const book = createJobNotices();
    pageNotices = subscribe<JobFinishedNotice>(QUERY_JOB_FINISHED_EVENT, (e) => book.deliver(e.payload)).then(
      () => book.notices,
      () => {
        pageNotices = null;
        return null;
      },
    );
  }
  return pageNotices;
}
