import { useEffect, useState } from 'react';
import type { useAskHost } from '../../ask/useAskHost';
import type { Navigation } from './useNavigation';

/**
 * Events other parts of the page raise: a query to open in SQL, and an ambient
 * question that becomes an Ask turn once the Ask view shows.
 */
export function usePageEvents(nav: Pick<Navigation, 'navigate' | 'view' | 'setExploreTab' | 'setSqlText'>, askHost: ReturnType<typeof useAskHost>) {
  const { navigate, view, setExploreTab, setSqlText } = nav;
  const [pendingAsk, setPendingAsk] = useState<{ prompt: string; nonce: number } | null>(null);
  useEffect(() => {
    const onOpenQuery = (e: Event) => {
      const d = (e as CustomEvent<{ sql?: unknown; title?: unknown }>).detail;
      if (typeof d?.sql !== 'string' || !d.sql.trim()) return;
      navigate('query', 'sql');
      setExploreTab('sql');
      setSqlText(d.sql);
    };
    const onAmbient = (e: Event) => {
      const d = (e as CustomEvent<{ prompt?: unknown; stage?: unknown }>).detail;
      if (typeof d?.prompt !== 'string' || !d.prompt.trim()) return;
      setPendingAsk({ prompt: d.prompt.trim(), nonce: Date.now() });
      navigate('query', 'ask');
    };
    window.addEventListener('korvu:open-query', onOpenQuery);
    window.addEventListener('korvu:ambient-ask', onAmbient);
    return () => {
      window.removeEventListener('korvu:open-query', onOpenQuery);
      window.removeEventListener('korvu:ambient-ask', onAmbient);
    };
  }, [navigate, setExploreTab, setSqlText]);
  useEffect(() => {
    if (view !== 'query' || !pendingAsk) return;
    // On the Ask tab the question goes in the chat input and is sent as a turn.
    setPendingAsk(null);
    askHost.setInput(pendingAsk.prompt);
    void askHost.runner.submit();
  }, [view, pendingAsk, askHost]);
}
