import { createTheme, type Theme } from '@mui/material';
import type { ColorMode, ColorScale } from './presets';

declare module '@mui/material/styles' {
  interface Theme {
    shell: ColorScale;
  }
  interface ThemeOptions {
    shell?: ColorScale;
  }
}

const FOCUSABLE = 'button, a, input, textarea, select, [tabindex]';

type ThemeArgs = Parameters<typeof createTheme>[0] & {};

// Inter (bundled) draws Latin text; CJK and emoji come from the system's
// Noto faces, named so a machine that has them never shows boxes.
const TYPOGRAPHY: ThemeArgs['typography'] = {
  fontFamily: "'Inter', system-ui, -apple-system, 'Noto Sans', 'Noto Sans CJK SC', 'Noto Sans CJK JP', 'Noto Color Emoji', sans-serif",
  fontSize: 14,
  h1: { fontSize: '1.5rem', lineHeight: '2rem', fontWeight: 600, letterSpacing: '-0.02em' },
  h2: { fontSize: '1.25rem', lineHeight: '1.75rem', fontWeight: 600 },
  h3: { fontSize: '1rem', lineHeight: '1.5rem', fontWeight: 500 },
  h4: { fontSize: '0.875rem', lineHeight: '1.25rem', fontWeight: 600 },
  h5: { fontSize: '0.8125rem', lineHeight: '1.125rem', fontWeight: 600 },
  h6: { fontSize: '0.75rem', lineHeight: '1rem', fontWeight: 600 },
  body1: { fontSize: '0.875rem', lineHeight: '1.25rem' },
  body2: { fontSize: '0.8125rem', lineHeight: '1.125rem' },
  button: { fontSize: '0.875rem', fontWeight: 500, textTransform: 'none' },
  caption: { fontSize: '0.75rem', lineHeight: '1rem' },
  overline: { fontWeight: 700, letterSpacing: '0.12em' },
};

function palette(mode: ColorMode, scale: ColorScale): ThemeArgs['palette'] {
  const dark = mode === 'dark';
  return {
    mode,
    primary: { main: scale.primary },
    secondary: { main: scale.secondary },
    info: { main: dark ? '#38bdf8' : '#0ea5e9' },
    success: { main: scale.success ?? (dark ? '#34d399' : '#059669') },
    warning: { main: scale.warning ?? (dark ? '#fbbf24' : '#d97706') },
    error: { main: scale.danger ?? (dark ? '#f87171' : '#dc2626') },
    background: { default: 'transparent', paper: scale.backgroundPaper },
    divider: scale.border,
    text: {
      primary: dark ? '#e6eaf2' : '#0f172a',
      secondary: scale.textMuted ?? (dark ? 'rgba(226, 232, 240, 0.72)' : 'rgba(30, 41, 59, 0.72)'),
    },
  };
}

/** Page-wide rules: the focus ring, tabular figures, thin scrollbars, no motion when asked. */
function baseline(dark: boolean, ring: string) {
  return {
    [`:where(${FOCUSABLE}):not([data-guide^="rail-"]):focus-visible`]: {
      outline: `2px solid ${ring}`,
      outlineOffset: 2,
    },
    'table, .MuiChip-root, code, [data-numeric]': { fontVariantNumeric: 'tabular-nums' },
    '*::-webkit-scrollbar': { width: 10, height: 10 },
    '*::-webkit-scrollbar-thumb': {
      borderRadius: 8,
      backgroundColor: `rgba(100, 116, 139, ${dark ? 0.3 : 0.2})`,
    },
    '*::-webkit-scrollbar-thumb:hover': { backgroundColor: `rgba(100, 116, 139, ${dark ? 0.52 : 0.42})` },
    '@media (prefers-reduced-motion: reduce)': {
      '*, *::before, *::after': {
        animationDuration: '0.01ms !important',
        transitionDuration: '0.01ms !important',
      },
    },
  };
}

function components(scale: ColorScale, dark: boolean): ThemeArgs['components'] {
  const ring = scale.accentRing ?? scale.primary;
  const accentSoft = scale.accentSoft ?? scale.hover;
  return {
    MuiCssBaseline: { styleOverrides: baseline(dark, ring) },
    MuiPaper: {
      styleOverrides: { root: { backgroundImage: 'none' } },
      defaultProps: { elevation: 0 },
    },
    MuiCard: { styleOverrides: { root: { border: `1px solid ${scale.softBorder}`, boxShadow: scale.subtleShadow } } },
    MuiButton: {
      defaultProps: { disableElevation: true },
      styleOverrides: {
        root: { textTransform: 'none', minHeight: 32 },
        sizeSmall: { minHeight: 28 },
        sizeLarge: { minHeight: 40 },
      },
    },
    MuiTab: { styleOverrides: { root: { textTransform: 'none', minHeight: 44 } } },
    MuiTooltip: {
      styleOverrides: { tooltip: { backgroundColor: '#0f172a', color: '#f8fafc', fontSize: '0.72rem', fontWeight: 600 } },
    },
    MuiTableCell: {
      styleOverrides: {
        head: { textTransform: 'uppercase', fontSize: '0.70rem', fontWeight: 700, color: 'var(--mui-palette-text-secondary, inherit)' },
      },
    },
    MuiDialog: { styleOverrides: { paper: { borderRadius: 14 } } },
    MuiListItemButton: { styleOverrides: { root: { '&.Mui-selected': { backgroundColor: accentSoft } } } },
    MuiInputLabel: { defaultProps: { shrink: true }, styleOverrides: { root: { fontSize: '0.78rem', fontWeight: 600 } } },
    MuiOutlinedInput: {
      styleOverrides: {
        root: {
          minHeight: 36,
          '&.Mui-focused': { boxShadow: `0 0 0 3px ${accentSoft}` },
        },
      },
    },
    MuiTextField: {
      defaultProps: {
        slotProps: { htmlInput: { autoCapitalize: 'off', autoCorrect: 'off', spellCheck: false } },
      },
    },
  };
}

/** The page's one theme, built from the colour mode and the active scale. */
export function buildTheme(mode: ColorMode, scale: ColorScale): Theme {
  return createTheme({
    shell: scale,
    palette: palette(mode, scale),
    typography: TYPOGRAPHY,
    shape: { borderRadius: 6 },
    components: components(scale, mode === 'dark'),
  });
}
