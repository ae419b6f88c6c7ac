import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke, isShell } from '../bridge';
import { buildHomeData, EMPTY_HOME, HOME_READS, outcomeOf, type HomeData, type HomeReads } from './homeData';

/**
 * The home data of the shell: the nine reads run together, and only the
 * newest round may land (a refresh started later wins; answers after the
 * shell has gone are dropped).
 */
export function useHomeData(): { data: HomeData; refresh(): void } {
  const [data, setData] = useState<HomeData>(EMPTY_HOME);
  const round = useRef(0);
  const alive = useRef(true);

  const refresh = useCallback(() => {
    const mine = ++round.current;
    if (!isShell()) {
      setData(buildHomeData({}, Date.now()));
      return;
    }
    void Promise.all(
      HOME_READS.map((r) =>
        invoke<unknown>(r.command, r.args).then(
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
    alive.current = true;
    refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  return { data, refresh };
}
