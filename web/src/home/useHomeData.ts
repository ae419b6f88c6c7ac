import { useCallback, useEffect } from 'react';
import { errorText, invoke, isShell, callOf } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { buildHomeData, EMPTY_HOME, HOME_READS, outcomeOf, providerConfigured, type HomeData, type HomeReads } from './homeData';

/**
 * The home data of the shell: the nine reads run together, and only the
 * newest round may land (a refresh started later wins; answers after the
 * shell has gone are dropped).
 */
export function useHomeData(): { data: HomeData; askReady: boolean | null; refresh(): void } {
  const reads = useCommand<HomeData>();
  const ask = useCommand<boolean>();
  const { track: trackReads } = reads;
  const { track: trackAsk, cancel: cancelAsk } = ask;

  const refresh = useCallback(() => {
    if (!isShell()) {
      cancelAsk();
      void trackReads(async () => buildHomeData({}, Date.now()));
      return;
    }
    // Ask's availability is the provider setting of the moment, read beside the lists.
    void trackAsk(() => invoke<unknown>('get_llm_config', {}).then(providerConfigured, () => false));
    void trackReads(async () => {
      const outcomes = await Promise.all(
        HOME_READS.map((r) =>
          invoke<unknown>(...callOf(r)).then(
            (value) => outcomeOf({ ok: true, value }),
            (e) => outcomeOf({ ok: false, error: errorText(e) }),
          ),
        ),
      );
      const reads = Object.fromEntries(HOME_READS.map((r, i) => [r.name, outcomes[i]])) as HomeReads;
      return buildHomeData(reads, Date.now());
    });
  }, [trackReads, trackAsk, cancelAsk]);

  useEffect(() => {
    refresh();
  }, [refresh]);

  return { data: reads.value ?? EMPTY_HOME, askReady: ask.value ?? null, refresh };
}
