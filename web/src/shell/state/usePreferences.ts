import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, invokeQuiet, isShell } from '../../lib/bridge';
import type { useAppearance } from '../../lib/appearance/AppearanceProvider';
import { adaptiveChoice, coreHoldsPreferences, parseAppPreferences, type AppPreferences } from '../../lib/appearance/appPreferences';
import { readStored, STORAGE_KEYS, writeStored } from '../../lib/storage';
import { useCommand } from '../../lib/useCommand';
import type { Overlays } from './useOverlays';

/**
 * The application preferences the core keeps (read once at start, written back
 * whole on every change), the adaptive theme mode, and the SQL trace switch.
 */
export function usePreferences(appearance: ReturnType<typeof useAppearance>, overlays: Overlays, screenMode: string) {
  // Whether the shell is still mounted when one of its reads answers.
  const { alive } = useCommand();
  const prefersDark = useMemo(() => typeof window !== 'undefined' && window.matchMedia?.('(prefers-color-scheme: dark)').matches === true, []);
  const [prefs, setPrefs] = useState<AppPreferences | null>(null);
  const [showSqlTrace, setShowSqlTrace] = useState(() => readStored(STORAGE_KEYS.showSqlTrace) === 'true');
  const setOverlay = overlays.set;

  // Start-up reads, each on its own.
  useEffect(() => {
    if (!isShell()) {
      setPrefs(parseAppPreferences(null, prefersDark));
      return;
    }
    invoke<Array<{ name?: string; payload?: string }>>('list_workspace_preferences').then(
      (list) => {
        const entry = Array.isArray(list) ? list.find((p) => p?.name === 'nl_sql_trace_disclosure') : undefined;
        if (!entry || !alive.current) return;
        try {
          const v = JSON.parse(String(entry.payload)) as { show?: unknown };
          if (typeof v.show === 'boolean') {
            setShowSqlTrace(v.show);
            writeStored(STORAGE_KEYS.showSqlTrace, v.show ? 'true' : 'false');
          }
        } catch {
          /* an unreadable payload leaves the local value */
        }
      },
      () => undefined,
    );
    Promise.all([invoke<unknown>('get_app_preferences'), invokeQuiet('list_style_profiles')]).then(
      ([answer]) => {
        if (!alive.current) return;
        const p = parseAppPreferences(answer, prefersDark);
        // A core that holds nothing yet leaves the page's own choices; the first change writes them.
        if (coreHoldsPreferences(answer)) {
          appearance.setMode(p.defaultThemeMode);
          appearance.setPreset(p.uiThemePreset);
          if (!p.showRightSidebar) setOverlay('drawer', false);
        }
        setPrefs(p);
      },
      (e) => {
        console.warn('Failed to load personalization', e);
        // Loaded all the same: later changes are written, the local choices stand.
        if (alive.current) setPrefs(parseAppPreferences(null, prefersDark));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  usePreferencesWriteBack(prefs, appearance, overlays.is.drawer);

  // Adaptive mode.
  useEffect(() => {
    if (!prefs) return;
    const choice = adaptiveChoice(prefs.adaptiveMode, new Date().getHours(), screenMode, prefs.defaultPalette);
    if (choice?.mode && choice.mode !== appearance.mode) appearance.setMode(choice.mode);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prefs?.adaptiveMode, prefs?.defaultPalette, screenMode]);

  const toggleSqlTrace = useCallback(() => {
    const next = !showSqlTrace;
    setShowSqlTrace(next);
    writeStored(STORAGE_KEYS.showSqlTrace, next ? 'true' : 'false');
    if (isShell()) invoke('save_workspace_preference', { name: 'nl_sql_trace_disclosure', payload: JSON.stringify({ show: next }) }).catch(() => undefined);
  }, [showSqlTrace]);

  return { prefs, showSqlTrace, toggleSqlTrace };
}

// Once loaded, every change is written back whole.
function usePreferencesWriteBack(prefs: AppPreferences | null, appearance: ReturnType<typeof useAppearance>, drawerOpen: boolean) {
  const prefsRecord = useMemo(
    () =>
      prefs && {
        ...prefs,
        defaultThemeMode: appearance.mode,
        uiThemePreset: appearance.themePresetKey,
        showRightSidebar: drawerOpen,
      },
    [prefs, appearance.mode, appearance.themePresetKey, drawerOpen],
  );
  const firstWrite = useRef(true);
  useEffect(() => {
    if (!prefsRecord || !isShell()) return;
    if (firstWrite.current) {
      firstWrite.current = false;
      return;
    }
    invoke('update_app_preferences', { payload: JSON.stringify(prefsRecord) }).catch((e) => console.warn('[App] background invoke failed:', e));
  }, [prefsRecord]);
}

export type Preferences = ReturnType<typeof usePreferences>;
