// The core keeps widget results per schema signature. Dashboards record the
// signature of the last run; Ask clears the cache when the schema it reads
// changes, so the signature lives below both.

import { invoke } from './bridge';

let lastSignature: string | null = null;

/** The last dashboard run's schema signature. */
export const widgetResultSignature = {
  get: (): string | null => lastSignature,
  set: (s: string | null): void => {
    lastSignature = s;
  },
};

/** Forgets the last run's schema and its cached widget results: the schema they were read under changed. */
export function clearWidgetResultCache(): void {
  const signature = lastSignature;
  lastSignature = null;
  invoke('clear_dashboard_widget_result_cache', signature ? { schemaSignature: signature } : {}).catch((e) =>
    console.warn('[dashboard] cache clear failed', e),
  );
}
