import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke, isShell, callOf } from '../lib/bridge';
import { buildHomeData, EMPTY_HOME, HOME_READS, outcomeOf, providerConfigured, type HomeData, type HomeReads } from './homeData';
import { useAlive } from '../lib/useAlive';

/**
 * The home data of the shell: the nine reads run together, and only the
 * newest round may land (a refresh started later wins; answers after the
 * shell has gone are dropped).
 */
export function useHomeData(): { data: HomeData; askReady: boolean | null; refresh(): void } {
  const [data, setData] = useState<HomeData>(EMPTY_HOME);
  const [askReady, setAskReady] = useState<boolean | null>(null);
  const round = useRef(0);
  const alive = useAlive();

  const refresh = useCallback(() => {
    const mine = ++round.current;
    if (!isShell()) {
      setData(buildHomeData({}, Date.now()));
      return;
    }
    // Ask's availability is the provider setting of the moment, read beside the lists.
    invoke<unknown>('get_llm_config', {}).then(
      (config) => alive.current && mine === round.current && setAskReady(providerConfigured(config)),
      () => alive.current && mine === round.current && setAskReady(false),
    );
    void Promise.all(
      HOME_READS.map((r) =>
        invoke<unknown>(...callOf(r)).then(
          (value) => outcomeOf({ ok: true, value }),
          (e) => outcomeOf({ ok: false, error: errorText(e) }),
        ),
      ),
    ).then((outcomes) => {
      if (!alive.current || mine !== round.current) return;
      const reads = Object.fromEntries(HOME_READS.map((r, i) => [r.name, outcomes[i]])) as HomeReads;
      setData(buildHomeData(reads, Date.now()));
    });
  }, []);

  useEffect(() => {
    refresh();
  }, [refresh]);

  return { data, askReady, refresh };
}
