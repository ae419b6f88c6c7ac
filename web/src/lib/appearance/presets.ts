// Theme presets, accent swatches and chart palettes, and the rules that turn
// the stored choices into the colours the page uses.

export type ColorMode = 'light' | 'dark';

export interface ColorScale {
  primary: string;
  secondary: string;
  backgroundDefault: string;
  backgroundPaper: string;
  shellBg: string;
  panelBg: string;
  paneBg: string;
  border: string;
  softBorder: string;
  hover: string;
  subtleShadow: string;
  accentSoft?: string;
  accentRing?: string;
  success?: string;
  warning?: string;
  danger?: string;
  surfaceMuted?: string;
  textMuted?: string;
}

export interface ThemePreset {
  key: string;
  label: string;
  description: string;
  dark: ColorScale;
  light: ColorScale;
}

export const DEFAULT_PRESET_KEY = 'korvu2026';

/** "#rrggbb" at the given opacity, as an rgba() text. */
export function withAlpha(hex: string, alpha: number): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return hex;
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

/** Mixes two "#rrggbb" colours; t = 0 gives a, t = 1 gives b. */
function mix(a: string, b: string, t: number): string {
  const pa = parseInt(a.replace('#', ''), 16);
  const pb = parseInt(b.replace('#', ''), 16);
  const ch = (s: number) => Math.round(((pa >> s) & 255) * (1 - t) + ((pb >> s) & 255) * t);
  return `#${[16, 8, 0].map((s) => ch(s).toString(16).padStart(2, '0')).join('')}`;
}

// The nine other presets share one way of deriving their surfaces from the
// paper colour, so each stays coherent without a hand-written table.
function derivedScale(mode: ColorMode, primary: string, secondary: string, paper: string, full: boolean, withMuted = true): ColorScale {
  const dark = mode === 'dark';
  const base: ColorScale = dark
    ? {
        primary,
        secondary,
        backgroundDefault: mix(paper, '#000000', 0.25),
        backgroundPaper: paper,
        shellBg: mix(paper, '#000000', 0.35),
        panelBg: paper,
        paneBg: mix(paper, '#000000', 0.15),
        border: 'rgba(148, 163, 184, 0.16)',
        softBorder: 'rgba(148, 163, 184, 0.10)',
        hover: withAlpha(primary, 0.1),
        subtleShadow: '0 1px 2px rgba(0,0,0,0.24), 0 10px 28px rgba(2, 6, 23, 0.55)',
      }
    : {
        primary,
        secondary,
        backgroundDefault: mix(paper, primary, 0.03),
        backgroundPaper: paper,
        shellBg: mix(paper, primary, 0.05),
        panelBg: paper,
        paneBg: mix(paper, primary, 0.015),
        border: 'rgba(15, 23, 42, 0.10)',
        softBorder: 'rgba(15, 23, 42, 0.06)',
        hover: withAlpha(primary, 0.06),
        subtleShadow: '0 1px 2px rgba(15, 23, 42, 0.04), 0 8px 24px rgba(15, 23, 42, 0.06)',
      };
  if (!full) return base;
  const extras: Partial<ColorScale> = {
    accentSoft: withAlpha(primary, dark ? 0.16 : 0.1),
    accentRing: withAlpha(primary, dark ? 0.55 : 0.4),
    success: dark ? '#34d399' : '#059669',
    warning: dark ? '#fbbf24' : '#d97706',
    danger: dark ? '#f87171' : '#dc2626',
    textMuted: dark ? '#a3a8b8' : '#4b5563',
  };
  if (withMuted) extras.surfaceMuted = dark ? mix(paper, '#ffffff', 0.04) : mix(paper, primary, 0.05);
  return { ...base, ...extras };
}

const korvu2026: ThemePreset = {
  key: 'korvu2026',
  label: 'Korvu 2026',
  description: 'Clean enterprise data-cloud console — 2026 default',
  light: {
    primary: '#2563eb',
    secondary: '#0f766e',
    backgroundDefault: '#f7f9fc',
    backgroundPaper: '#ffffff',
    shellBg: '#f4f6fb',
    panelBg: '#ffffff',
    paneBg: '#fbfcfe',
    border: 'rgba(15, 23, 42, 0.10)',
    softBorder: 'rgba(15, 23, 42, 0.06)',
    hover: 'rgba(37, 99, 235, 0.06)',
    subtleShadow: '0 1px 2px rgba(15, 23, 42, 0.04), 0 8px 24px rgba(15, 23, 42, 0.06)',
    accentSoft: 'rgba(37, 99, 235, 0.10)',
    accentRing: 'rgba(37, 99, 235, 0.40)',
    success: '#059669',
    warning: '#d97706',
    danger: '#dc2626',
    surfaceMuted: '#eef2f7',
    textMuted: '#475569',
  },
  dark: {
    primary: '#60a5fa',
    secondary: '#14b8a6',
    backgroundDefault: '#0b1220',
    backgroundPaper: '#0f172a',
    shellBg: '#0a1020',
    panelBg: '#0f172a',
    paneBg: '#0c1426',
    border: 'rgba(148, 163, 184, 0.16)',
    softBorder: 'rgba(148, 163, 184, 0.10)',
    hover: 'rgba(96, 165, 250, 0.10)',
    subtleShadow: '0 1px 2px rgba(0,0,0,0.24), 0 10px 28px rgba(2, 6, 23, 0.55)',
    accentSoft: 'rgba(96, 165, 250, 0.16)',
    accentRing: 'rgba(96, 165, 250, 0.55)',
    success: '#34d399',
    warning: '#fbbf24',
    danger: '#f87171',
    surfaceMuted: '#101a2e',
    textMuted: '#94a3b8',
  },
};

type Row = [key: string, label: string, description: string, dark: [string, string, string], light: [string, string, string], full: boolean];

const OTHER_PRESETS: Row[] = [
  ['atlas', 'Atlas Blue', 'Balanced enterprise blue with neutral surfaces', ['#4da3ff', '#8ea2ff', '#23272e'], ['#3b82f6', '#4f46e5', '#ffffff'], false],
  ['midnight', 'Midnight Iris', 'Deep AI workstation with indigo highlights', ['#7c8cff', '#b18dff', '#1d2032'], ['#5566f5', '#7a5af8', '#ffffff'], false],
  ['emerald', 'Emerald Ops', 'Operations-focused green enterprise style', ['#2ec27e', '#31d0aa', '#1b2421'], ['#0f9d73', '#0fa58b', '#ffffff'], false],
  ['sunset', 'Sunset Signal', 'Warm analytics suite with orange accents', ['#ff8a4c', '#ffc145', '#2a211d'], ['#e86a33', '#f59e0b', '#ffffff'], false],
  ['graphite', 'Graphite Pro', 'Minimal grayscale with electric blue highlights', ['#5ea2ff', '#9db8ff', '#22262b'], ['#3b82f6', '#64748b', '#ffffff'], false],
  ['arctic', 'Arctic Mint', 'High-clarity cool light theme for dense analytics', ['#74c7ec', '#94e2d5', '#1a2b33'], ['#0ea5e9', '#10b981', '#ffffff'], false],
  ['monokai', 'Monokai', 'Classic editor vibe — pink accents on warm charcoal', ['#F92672', '#A6E22E', '#2D2E27'], ['#C23E6B', '#5B8A1E', '#FFFFFF'], true],
  ['dracula', 'Dracula', 'Lavender-heavy dark — high-contrast glyphs', ['#BD93F9', '#FF79C6', '#2E303E'], ['#7E5BEF', '#D7479A', '#FFFFFF'], true],
  ['tokyo_night', 'Tokyo Night', 'Sleek midnight blue — muted neon for serious focus', ['#7AA2F7', '#BB9AF7', '#24283B'], ['#3760BF', '#9854F1', '#FFFFFF'], true],
];

export const THEME_PRESETS: ReadonlyArray<ThemePreset> = [
  korvu2026,
  ...OTHER_PRESETS.map(([key, label, description, d, l, full]) => ({
    key,
    label,
    description,
    dark: derivedScale('dark', d[0], d[1], d[2], full),
    light: derivedScale('light', l[0], l[1], l[2], full, false),
  })),
];

export function presetFor(key: string | null | undefined): ThemePreset {
  return THEME_PRESETS.find((p) => p.key === key) ?? korvu2026;
}

export const ACCENT_SWATCHES: ReadonlyArray<{ label: string; color: string }> = [
  { label: 'Indigo', color: '#7C5CFF' },
  { label: 'Sky', color: '#22D3EE' },
  { label: 'Emerald', color: '#10B981' },
  { label: 'Amber', color: '#F59E0B' },
  { label: 'Rose', color: '#F43F5E' },
  { label: 'Violet', color: '#A855F7' },
  { label: 'Teal', color: '#14B8A6' },
  { label: 'Cobalt', color: '#2563EB' },
  { label: 'Lime', color: '#84CC16' },
  { label: 'Orange', color: '#F97316' },
  { label: 'Pink', color: '#EC4899' },
  { label: 'Cyan', color: '#0EA5E9' },
];

/** The active scale: the preset's (else the default's) scale for the mode, with the accent laid over it. */
export function activeScale(presetKey: string | null | undefined, mode: ColorMode, accent?: string | null): ColorScale {
  const scale = { ...(presetFor(presetKey)[mode] ?? korvu2026[mode]) };
  if (accent) {
    scale.primary = accent;
    scale.accentSoft = withAlpha(accent, mode === 'dark' ? 0.16 : 0.1);
    scale.accentRing = withAlpha(accent, mode === 'dark' ? 0.55 : 0.4);
  }
  return scale;
}

/**
 * What the accent field does with typed text: blank clears the override,
 * six hexadecimal digits (with or without "#") set it, anything else is ignored.
 */
export function parseAccentInput(text: string): { kind: 'clear' } | { kind: 'set'; color: string } | { kind: 'ignore' } {
  const t = text.trim();
  if (t === '') return { kind: 'clear' };
  const m = /^#?([0-9a-fA-F]{6})$/.exec(t);
  return m ? { kind: 'set', color: `#${m[1]}` } : { kind: 'ignore' };
}

export interface ChartPalette {
  key: string;
  label: string;
  colors: string[];
}

export interface ChartPaletteGroup {
  title: string;
  description: string;
  palettes: ChartPalette[];
}

const p = (key: string, label: string, colors: string): ChartPalette => ({ key, label, colors: colors.split(' ') });

export const CHART_PALETTE_GROUPS: ReadonlyArray<ChartPaletteGroup> = [
  {
    title: 'Korvu 2026',
    description: 'Flagship palettes tuned for the Korvu dashboard canvas.',
    palettes: [
      p('aurora', 'Aurora (dark)', '#7C5CFF #22D3EE #34D399 #FACC15 #FF8A5B #F472B6'),
      p('prism', 'Prism (light)', '#5B5BF0 #0EA5E9 #10B981 #F59E0B #EF4444 #EC4899'),
    ],
  },
  {
    title: 'Built-in',
    description: 'Original Korvu dashboard presets.',
    palettes: [
      p('default', 'Default', '#4da3ff #7ad9a7 #f5c26b #ef7d7d #76c2ff'),
      p('dark', 'Dark (cool)', '#4da3ff #6fd4ff #7ad9a7 #f5c26b #ef7d7d'),
      p('vibrant', 'Vibrant', '#ff0055 #00ffaa #00aaff #aa00ff #ffaa00'),
      p('pastel', 'Pastel', '#fbb4ae #b3cde3 #ccebc5 #decbe4 #fed9a6'),
      p('ocean', 'Ocean', '#0ea5e9 #22d3ee #6366f1 #2dd4bf #a78bfa'),
      p('autumn', 'Autumn', '#8c510a #d8b365 #f6e8c3 #c7eae5 #5ab4ac'),
    ],
  },
  {
    title: 'Qualitative',
    description: 'Distinct hues for categories and multi-series legends.',
    palettes: [
      p('sns_deep', 'Deep', '#4c72b0 #dd8452 #55a868 #c44e52 #8172b2'),
      p('sns_muted', 'Muted', '#4878d0 #ee854a #6acc64 #d65f5f #956cb4'),
      p('sns_bright', 'Bright', '#023eff #ff7c00 #1ac938 #e8000b #8b2be2'),
      p('sns_pastel', 'Pastel (sns)', '#a1c9f4 #ffb482 #8de5a1 #ff9f9b #d0bbff'),
      p('sns_dark', 'Dark (sns)', '#001c7f #b1400d #12711c #570f41 #84a40b'),
      p('sns_colorblind', 'Colorblind-safe', '#0173b2 #de8f05 #029e73 #cc78bc #ca9161'),
      p('sns_set2', 'Set2-like', '#66c2a5 #fc8d62 #8da0cb #e78ac3 #a6d854'),
    ],
  },
  {
    title: 'Sequential',
    description: 'Ordered ramps; strong for heatmaps and many metric series.',
    palettes: [
      p('seq_viridis', 'Viridis-like', '#440154 #3e4989 #26828e #35b779 #b5de2b'),
      p('seq_plasma', 'Plasma-like', '#0d0887 #b12a90 #da5a69 #f89441 #f0f921'),
      p('seq_inferno', 'Inferno-like', '#000004 #6a176e #b83289 #f56c42 #fcc539'),
      p('seq_magma', 'Magma-like', '#000004 #3b0f70 #8c2981 #de4968 #fcfdbf'),
      p('seq_cividis', 'Cividis-like', '#00204d #566574 #a59c74 #d3c064 #ffe945'),
      p('seq_blues', 'Blues', '#deebf7 #9ecae1 #4292c6 #08519c #08306b'),
      p('seq_greens', 'Greens', '#e5f5e0 #a1d99b #41ab5d #006d2c #00441b'),
      p('seq_reds', 'Reds', '#fee0d2 #fc9272 #ef3b2c #a50f15 #67000d'),
      p('seq_purples', 'Purples', '#efedf5 #bcbddc #807dba #54278f #3f007d'),
      p('seq_teals', 'Teals', '#ccfbf1 #5eead4 #14b8a6 #115e59 #134e4a'),
      p('seq_rocket', 'Rocket-like', '#3b0f4b #882255 #c55567 #e5967f #f8dacb'),
      p('seq_mako', 'Mako-like', '#0b1426 #1f6e72 #52c78a #c6f3b5 #e6ffd9'),
      p('seq_flare', 'Flare-like', '#3d0f1f #9a2f4a #e9717a #fcd2b0 #fff0e5'),
      p('seq_crest', 'Crest-like', '#062a2e #117a7a #4ecf99 #c5f6d1 #f4fff2'),
    ],
  },
  {
    title: 'Diverging',
    description: 'Two-hue ramps with a neutral center — good for deltas, balances, diverging KPIs.',
    palettes: [
      p('div_rdylbu', 'Rd-Yl-Bu', '#a50026 #f46d43 #e0f3f8 #74add1 #313695'),
      p('div_rdbu', 'Rd-Bu', '#67001f #d6604d #d1e5f0 #4393c3 #053061'),
      p('div_spectral', 'Spectral-like', '#9e0142 #f46d43 #e6f598 #66c2a5 #5e4fa2'),
      p('div_brbg', 'Br-BG', '#543005 #bf812d #c7eae5 #35978f #003c30'),
      p('div_prgn', 'PR-Gn', '#40004b #9970ab #d9f0d3 #5aae61 #00441b'),
      p('div_piyg', 'Pi-YG', '#8e0152 #de77ae #e6f5d0 #7fbc41 #276419'),
    ],
  },
];

/** The colours of a palette key; an unknown key draws as one grey. */
export function paletteColors(key: string | null | undefined): string[] {
  for (const g of CHART_PALETTE_GROUPS) {
    const found = g.palettes.find((x) => x.key === key);
    if (found) return found.colors;
  }
  return ['#999999'];
}

export function flagshipPalette(mode: ColorMode): string {
  return mode === 'dark' ? 'aurora' : 'prism';
}

export interface StoredAppearance {
  mode: ColorMode;
  themePresetKey: string;
  accentOverride?: string;
  chartPaletteDefault?: string;
}

/** Reads the stored appearance text; anything unreadable falls back field by field to the defaults. */
export function parseStoredAppearance(text: string | null, prefersDark: boolean): StoredAppearance {
  let raw: Record<string, unknown> = {};
  if (text !== null) {
    try {
      const v: unknown = JSON.parse(text);
      if (v !== null && typeof v === 'object' && !Array.isArray(v)) raw = v as Record<string, unknown>;
    } catch {
      raw = {};
    }
  }
  const mode: ColorMode = raw.mode === 'light' || raw.mode === 'dark' ? raw.mode : prefersDark ? 'dark' : 'light';
  const themePresetKey = typeof raw.themePresetKey === 'string' && raw.themePresetKey ? raw.themePresetKey : DEFAULT_PRESET_KEY;
  const out: StoredAppearance = { mode, themePresetKey };
  if (typeof raw.accentOverride === 'string' && /^#[0-9a-fA-F]{6}$/.test(raw.accentOverride)) out.accentOverride = raw.accentOverride;
  if (typeof raw.chartPaletteDefault === 'string' && raw.chartPaletteDefault) out.chartPaletteDefault = raw.chartPaletteDefault;
  return out;
}

export type Density = 'compact' | 'comfortable';

export function parseDensity(text: string | null): Density {
  return text === 'compact' ? 'compact' : 'comfortable';
}

export const DENSITY_CHOICES: ReadonlyArray<{ value: Density; label: string; blurb: string }> = [
  { value: 'compact', label: 'Compact', blurb: 'Dense tables, tight paddings' },
  { value: 'comfortable', label: 'Comfortable', blurb: 'Breathable spacing — the default' },
];
