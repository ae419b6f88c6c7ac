import { useCallback, useMemo, useState } from 'react';

/** Everything the shell opens over or beside the view, and the frame's own switches. */
export type OverlayId =
  | 'palette' | 'inspector' | 'drawer' | 'sidebarCollapsed' | 'focus' | 'chatWindow' | 'settings' | 'lens'
  | 'dictionary' | 'dbDialog' | 'help' | 'sheet' | 'manager';

const ALL_CLOSED: Record<OverlayId, boolean> = {
  palette: false,
  inspector: false,
  // The drawer opens when the user asks for it (its top-bar button), never by itself.
  drawer: false,
  sidebarCollapsed: false,
  focus: false,
  chatWindow: false,
  settings: false,
  lens: false,
  dictionary: false,
  dbDialog: false,
  help: false,
  sheet: false,
  manager: false,
};

/** The shell's overlay store: one flag per overlay, with stable setters. */
export function useOverlays() {
  const [is, setIs] = useState(ALL_CLOSED);
  const set = useCallback((id: OverlayId, value: boolean | ((open: boolean) => boolean)) => {
    setIs((s) => {
      const next = typeof value === 'function' ? value(s[id]) : value;
      return next === s[id] ? s : { ...s, [id]: next };
    });
  }, []);
  const setFocus = useCallback((on: boolean) => set('focus', on), [set]);
  const [chatWindowPos, setChatWindowPos] = useState<{ x: number; y: number } | null>(null);
  return useMemo(
    () => ({
      is,
      set,
      open: (id: OverlayId) => set(id, true),
      close: (id: OverlayId) => set(id, false),
      toggle: (id: OverlayId) => set(id, (o) => !o),
      setFocus,
      chatWindowPos,
      setChatWindowPos,
    }),
    [is, set, setFocus, chatWindowPos],
  );
}

export type Overlays = ReturnType<typeof useOverlays>;
