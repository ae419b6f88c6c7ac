// The application preferences record that the core keeps as one JSON text.
import type { ColorMode } from './presets';

export type AdaptiveMode = 'off' | 'auto-time' | 'auto-app-mode';
export type AnalysisMode = 'auto' | 'basic_sql' | 'advanced_sql' | 'ml_analytics';

export interface AppPreferences {
  defaultThemeMode: ColorMode;
  defaultPalette: string;
  adaptiveMode: AdaptiveMode;
  showRightSidebar: boolean;
  activeStyleProfileId: string | null;
  activeWorkspaceId: unknown;
  uiThemePreset: string;
  dashboardFocusMode: boolean;
  analysisMode: AnalysisMode;
  smartChartAiAssist: boolean;
}

export function defaultAppPreferences(prefersDark: boolean): AppPreferences {
  return {
    defaultThemeMode: prefersDark ? 'dark' : 'light',
    defaultPalette: 'dark',
    adaptiveMode: 'off',
    showRightSidebar: true,
    activeStyleProfileId: null,
    activeWorkspaceId: null,
    uiThemePreset: 'korvu2026',
    dashboardFocusMode: true,
    analysisMode: 'auto',
    smartChartAiAssist: false,
  };
}

const ANALYSIS: ReadonlySet<string> = new Set(['auto', 'basic_sql', 'advanced_sql', 'ml_analytics']);
const ADAPTIVE: ReadonlySet<string> = new Set(['off', 'auto-time', 'auto-app-mode']);

/** The record in the core's answer (a JSON text, nothing, or already an object), or null when it holds none. */
function heldRecord(answer: unknown): Record<string, unknown> | null {
  let raw: unknown = answer;
  if (typeof answer === 'string') {
    try {
      raw = answer.trim() ? JSON.parse(answer) : null;
    } catch {
      raw = null;
    }
  }
  return raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null;
}

/**
 * True when the core answered a record of its own. Only then do its values
 * replace the page's stored appearance: defaults filled in for a core that
 * holds nothing are nobody's choice.
 */
export function coreHoldsPreferences(answer: unknown): boolean {
  return heldRecord(answer) !== null;
}

/** The core's answer read field by field over the defaults. */
export function parseAppPreferences(answer: unknown, prefersDark: boolean): AppPreferences {
  const d = defaultAppPreferences(prefersDark);
  const r = heldRecord(answer);
  if (r === null) return d;
  return {
    defaultThemeMode: r.defaultThemeMode === 'dark' || r.defaultThemeMode === 'light' ? r.defaultThemeMode : d.defaultThemeMode,
    defaultPalette: typeof r.defaultPalette === 'string' && r.defaultPalette ? r.defaultPalette : d.defaultPalette,
    adaptiveMode: typeof r.adaptiveMode === 'string' && ADAPTIVE.has(r.adaptiveMode) ? (r.adaptiveMode as AdaptiveMode) : d.adaptiveMode,
    showRightSidebar: typeof r.showRightSidebar === 'boolean' ? r.showRightSidebar : d.showRightSidebar,
    activeStyleProfileId: typeof r.activeStyleProfileId === 'string' ? r.activeStyleProfileId : null,
    activeWorkspaceId: r.activeWorkspaceId ?? null,
    uiThemePreset: typeof r.uiThemePreset === 'string' && r.uiThemePreset ? r.uiThemePreset : d.uiThemePreset,
    dashboardFocusMode: typeof r.dashboardFocusMode === 'boolean' ? r.dashboardFocusMode : d.dashboardFocusMode,
    analysisMode: typeof r.analysisMode === 'string' && ANALYSIS.has(r.analysisMode) ? (r.analysisMode as AnalysisMode) : d.analysisMode,
    smartChartAiAssist: r.smartChartAiAssist === true,
  };
}

/**
 * What adaptive mode asks for, or null when it changes nothing. auto-time
 * follows the local hour (dark from 19:00 to 06:59); auto-app-mode follows the
 * screen mode.
 */
export function adaptiveChoice(
  adaptive: AdaptiveMode,
  localHour: number,
  screenMode: string,
  storedDefaultPalette: string | null,
): { mode?: ColorMode; palette: string } | null {
  if (adaptive === 'auto-time') {
    return localHour >= 19 || localHour < 7 ? { mode: 'dark', palette: 'dark' } : { mode: 'light', palette: 'pastel' };
  }
  if (adaptive === 'auto-app-mode') {
    if (screenMode === 'dashboard') return { palette: 'vibrant' };
    if (screenMode === 'saved') return { palette: 'dark' };
    return { palette: storedDefaultPalette || 'default' };
  }
  return null;
}
