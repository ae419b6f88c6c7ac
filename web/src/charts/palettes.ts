// Chart colours by palette identifier, and the theme colours every chart uses.

const PALETTE_TEXT: Record<string, string> = {
  default: '#4da3ff #7ad9a7 #f5c26b #ef7d7d #76c2ff #64c4b0 #f09a6b #b497ff #f38ec7',
  dark: '#4da3ff #6fd4ff #7ad9a7 #f5c26b #ef7d7d #b497ff #ff9b72 #7aa2ff #f38ec7',
  vibrant: '#ff0055 #00ffaa #00aaff #aa00ff #ffaa00 #aaff00',
  pastel: '#fbb4ae #b3cde3 #ccebc5 #decbe4 #fed9a6 #ffffcc #e5d8bd #fddaec #f2f2f2',
  ocean: '#0ea5e9 #22d3ee #6366f1 #2dd4bf #a78bfa #38bdf8 #14b8a6 #60a5fa',
  autumn: '#8c510a #d8b365 #f6e8c3 #c7eae5 #5ab4ac #01665e',
  aurora: '#7C5CFF #22D3EE #34D399 #FACC15 #FF8A5B #F472B6 #60A5FA #A78BFA',
  prism: '#5B5BF0 #0EA5E9 #10B981 #F59E0B #EF4444 #EC4899 #8B5CF6 #14B8A6',
  sns_deep: '#4c72b0 #dd8452 #55a868 #c44e52 #8172b2 #937860 #da8bc3 #8c8c8c',
  sns_muted: '#4878d0 #ee854a #6acc64 #d65f5f #956cb4 #8c613c #dc8eff #797979',
  sns_bright: '#023eff #ff7c00 #1ac938 #e8000b #8b2be2 #9f4800 #ff40ff #a09200',
  sns_pastel: '#a1c9f4 #ffb482 #8de5a1 #ff9f9b #d0bbff #deb887 #fab0e4 #cfcfcf',
  sns_dark: '#001c7f #b1400d #12711c #570f41 #84a40b #127c7f #b8860b #523b14',
  sns_colorblind: '#0173b2 #de8f05 #029e73 #cc78bc #ca9161 #949494 #ece133 #56b4e9',
  sns_set2: '#66c2a5 #fc8d62 #8da0cb #e78ac3 #a6d854 #ffd92f #e5c494 #b3b3b3',
  seq_viridis: '#440154 #482878 #3e4989 #31688e #26828e #1f9e89 #35b779 #6ece58 #b5de2b',
  seq_plasma: '#0d0887 #6a00a8 #b12a90 #da5a69 #f89441 #f0f921',
  seq_inferno: '#000004 #6a176e #b83289 #f56c42 #fcc539 #fcffa4',
  seq_magma: '#000004 #3b0f70 #8c2981 #de4968 #fe9f6d #fcfdbf',
  seq_cividis: '#00204d #31446b #566574 #7d7c78 #a59c74 #d3c064 #ffe945',
  seq_blues: '#f7fbff #deebf7 #c6dbef #9ecae1 #6baed6 #4292c6 #2171b5 #08519c #08306b',
  seq_greens: '#f7fcf5 #e5f5e0 #c7e9c0 #a1d99b #74c476 #41ab5d #238b45 #006d2c #00441b',
  seq_reds: '#fff5f0 #fee0d2 #fcbba1 #fc9272 #fb6a4a #ef3b2c #cb181d #a50f15 #67000d',
  seq_purples: '#fcfbfd #efedf5 #dadaeb #bcbddc #9e9ac8 #807dba #6a51a3 #54278f #3f007d',
  seq_teals: '#f0fffd #ccfbf1 #99f6e4 #5eead4 #2dd4bf #14b8a6 #0f766e #115e59 #134e4a',
  seq_rocket: '#3b0f4b #611054 #882255 #a93459 #c55567 #d87673 #e5967f #efb88b #f8dacb',
  seq_mako: '#0b1426 #163d59 #1f6e72 #259d84 #52c78a #8fe6a2 #c6f3b5 #e6ffd9',
  seq_flare: '#3d0f1f #6a1f34 #9a2f4a #c8485f #e9717a #f6a58a #fcd2b0 #fff0e5',
  seq_crest: '#062a2e #0b4f54 #117a7a #1fa48c #4ecf99 #8ae6b1 #c5f6d1 #f4fff2',
  div_rdylbu: '#a50026 #d73027 #f46d43 #fdae61 #fee090 #e0f3f8 #abd9e9 #74add1 #4575b4 #313695',
  div_rdbu: '#67001f #b2182b #d6604d #f4a582 #fddbc7 #d1e5f0 #92c5de #4393c3 #2166ac #053061',
  div_spectral: '#9e0142 #d53e4f #f46d43 #fdae61 #fee08b #e6f598 #abdda4 #66c2a5 #3288bd #5e4fa2',
  div_brbg: '#543005 #8c510a #bf812d #dfc27d #f6e8c3 #c7eae5 #80cdc1 #35978f #01665e #003c30',
  div_prgn: '#40004b #762a83 #9970ab #c2a5cf #e7d4e8 #d9f0d3 #a6dba0 #5aae61 #1b7837 #00441b',
  div_piyg: '#8e0152 #c51b7d #de77ae #f1b6da #fde0ef #e6f5d0 #b8e186 #7fbc41 #4d9221 #276419',
};

export const PALETTES: Readonly<Record<string, readonly string[]>> = Object.fromEntries(
  Object.entries(PALETTE_TEXT).map(([k, v]) => [k, v.split(' ')]),
);

export type ThemeMode = 'light' | 'dark';

export interface StyleOverrides {
  chartPalette?: string;
  customPalette?: string[] | string;
  accentColor?: string;
  legendPosition?: 'top' | 'bottom' | 'left' | 'right' | string;
  axisLabelSize?: number;
  titleSize?: number;
}

function customList(v: StyleOverrides['customPalette']): string[] {
  const list = Array.isArray(v) ? v : typeof v === 'string' ? v.split(/[\s,]+/) : [];
  return list.map((c) => (typeof c === 'string' ? c.trim() : '')).filter((c) => c !== '');
}

/** The colours a chart draws with, after the style overrides and the theme mode. */
export function resolvePalette(paletteId: string | null | undefined, mode: ThemeMode, overrides?: StyleOverrides | null): string[] {
  const override = typeof overrides?.chartPalette === 'string' ? overrides.chartPalette.trim() : '';
  let id = override || paletteId || 'default';
  if (mode === 'dark' && id === 'default') id = 'dark';
  let colors = [...(PALETTES[id] ?? PALETTES.default)];
  const custom = customList(overrides?.customPalette);
  if (custom.length > 0) colors = custom;
  const accent = typeof overrides?.accentColor === 'string' ? overrides.accentColor.trim() : '';
  if (accent) colors[0] = accent;
  return colors;
}

export interface ThemeColors {
  text: string;
  muted: string;
  grid: string;
  tooltipBackground: string;
  tooltipBorder: string;
}

export function themeColors(mode: ThemeMode): ThemeColors {
  return mode === 'dark'
    ? { text: '#e6edf3', muted: '#c8d1dc', grid: 'rgba(255, 255, 255, 0.16)', tooltipBackground: '#1f2329', tooltipBorder: 'rgba(255, 255, 255, 0.2)' }
    : { text: '#1e293b', muted: '#475569', grid: 'rgba(71, 85, 105, 0.12)', tooltipBackground: '#ffffff', tooltipBorder: 'rgba(51, 65, 85, 0.18)' };
}

export const CHART_FONT_FAMILY = "'Inter', -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif";
