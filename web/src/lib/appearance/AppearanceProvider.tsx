import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { CssBaseline, ThemeProvider } from '@mui/material';
import { readStored, STORAGE_KEYS, writeStored } from '../storage';
import {
  activeScale,
  DEFAULT_PRESET_KEY,
  flagshipPalette,
  parseStoredAppearance,
  type ColorMode,
  type ColorScale,
  type StoredAppearance,
} from './presets';
import { buildTheme } from './theme';

export interface Appearance extends StoredAppearance {
  scale: ColorScale;
  effectivePalette: string;
  setMode(mode: ColorMode): void;
  toggleMode(): void;
  setPreset(key: string): void;
  setAccentOverride(color: string | undefined): void;
  setChartPaletteDefault(key: string | undefined): void;
  reset(): void;
}

const AppearanceContext = createContext<Appearance | null>(null);

export function useAppearance(): Appearance {
  const v = useContext(AppearanceContext);
  if (!v) throw new Error('useAppearance must be used inside <AppearanceProvider>');
  return v;
}

export function AppearanceProvider(props: { prefersDark: boolean; children: ReactNode }) {
  const { prefersDark, children } = props;
  const [state, setState] = useState<StoredAppearance>(() =>
    parseStoredAppearance(readStored(STORAGE_KEYS.appearance), prefersDark),
  );

  useEffect(() => {
    writeStored(STORAGE_KEYS.appearance, JSON.stringify(state));
  }, [state]);

  const setMode = useCallback((mode: ColorMode) => setState((s) => ({ ...s, mode })), []);
  const toggleMode = useCallback(() => setState((s) => ({ ...s, mode: s.mode === 'dark' ? 'light' : 'dark' })), []);
  const setPreset = useCallback((themePresetKey: string) => setState((s) => ({ ...s, themePresetKey })), []);
  const setAccentOverride = useCallback(
    (accentOverride: string | undefined) =>
      setState((s) => {
        const next = { ...s };
        if (accentOverride) next.accentOverride = accentOverride;
        else delete next.accentOverride;
        return next;
      }),
    [],
  );
  const setChartPaletteDefault = useCallback(
    (key: string | undefined) =>
      setState((s) => {
        const next = { ...s };
        if (key) next.chartPaletteDefault = key;
        else delete next.chartPaletteDefault;
        return next;
      }),
    [],
  );
  const reset = useCallback(
    () => setState({ mode: prefersDark ? 'dark' : 'light', themePresetKey: DEFAULT_PRESET_KEY }),
    [prefersDark],
  );

  const scale = useMemo(
    () => activeScale(state.themePresetKey, state.mode, state.accentOverride),
    [state.themePresetKey, state.mode, state.accentOverride],
  );
  const theme = useMemo(() => buildTheme(state.mode, scale), [state.mode, scale]);
  const value = useMemo<Appearance>(
    () => ({
      ...state,
      scale,
      effectivePalette: state.chartPaletteDefault ?? flagshipPalette(state.mode),
      setMode,
      toggleMode,
      setPreset,
      setAccentOverride,
      setChartPaletteDefault,
      reset,
    }),
    [state, scale, setMode, toggleMode, setPreset, setAccentOverride, setChartPaletteDefault, reset],
  );

  return (
    <AppearanceContext.Provider value={value}>
      <ThemeProvider theme={theme}>
        <CssBaseline />
        {children}
      </ThemeProvider>
    </AppearanceContext.Provider>
  );
}
