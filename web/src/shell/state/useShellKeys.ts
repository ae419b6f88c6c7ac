import { useEffect } from 'react';
import { DIGIT_VIEWS } from '../../lib/viewTable';
import type { Navigation } from './useNavigation';
import type { OverlayId } from './useOverlays';

function isTyping(e: KeyboardEvent): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || !(el instanceof HTMLElement)) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

/** The shell's keyboard shortcuts, over whatever view is shown. */
export function useShellKeys(nav: Pick<Navigation, 'navigate' | 'live'>, setOverlay: (id: OverlayId, v: boolean | ((o: boolean) => boolean)) => void) {
  const { navigate, live } = nav;
  useEffect(() => {
    const toggle = (e: KeyboardEvent, id: OverlayId) => {
      e.preventDefault();
      setOverlay(id, (o) => !o);
    };
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      const typing = isTyping(e);
      const k = e.key.toLowerCase();
      if (e.key === 'F1') {
        if (!typing) toggle(e, 'help');
        return;
      }
      if (mod && k === 'k') return toggle(e, 'palette');
      if (mod && k === 'i') return toggle(e, 'inspector');
      if (mod && k === 'j') {
        if (live.current.view === 'query') return;
        return toggle(e, 'chatWindow');
      }
      if (mod && /^[1-6]$/.test(e.key)) {
        navigate(DIGIT_VIEWS[Number(e.key) - 1]);
        return;
      }
      if ((e.key === '?' && !mod) || (mod && e.key === '/')) {
        if (typing) return;
        return toggle(e, 'sheet');
      }
      if (k === 'g' && !mod && !e.altKey && !e.shiftKey) {
        if (typing) return;
        return toggle(e, 'lens');
      }
      if (e.key === 'Escape') setOverlay('focus', false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, live, setOverlay]);
}
