import { describe, expect, it } from 'vitest';
import { activeScale, paletteColors, parseAccentInput, presetFor, THEME_PRESETS } from './presets';
import { adaptiveChoice, coreHoldsPreferences, defaultAppPreferences, parseAppPreferences } from './appPreferences';

describe('appearance', () => {
  it.each([
    ['7c5cff', { kind: 'set', color: '#7c5cff' }],
    ['#7C5CFF', { kind: 'set', color: '#7C5CFF' }],
    ['  #abcdef ', { kind: 'set', color: '#abcdef' }],
    ['#12345', { kind: 'ignore' }],
    ['#1234567', { kind: 'ignore' }],
    ['red', { kind: 'ignore' }],
    ['', { kind: 'clear' }],
    ['   ', { kind: 'clear' }],
  ])('accent field %j', (text, out) => expect(parseAccentInput(text)).toEqual(out));

  it('lays an accent over the scale but leaves the presets their own colours', () => {
    const s = activeScale('korvu2026', 'dark', '#7c5cff');
    expect(s.primary).toBe('#7c5cff');
    expect(s.accentSoft).toBe('rgba(124, 92, 255, 0.16)');
    expect(s.accentRing).toBe('rgba(124, 92, 255, 0.55)');
    expect(activeScale('korvu2026', 'light', '#7c5cff').accentRing).toBe('rgba(124, 92, 255, 0.4)');
    expect(presetFor('korvu2026').dark.primary).toBe('#60a5fa');
  });

  it('falls back to the default preset for an unknown key, and one grey for an unknown palette', () => {
    expect(activeScale('nope', 'light').primary).toBe('#2563eb');
    expect(paletteColors('nope')).toEqual(['#999999']);
    expect(paletteColors('aurora')[0]).toBe('#7C5CFF');
  });

  it('has ten presets whose table colours and optional fields match their kind', () => {
    expect(THEME_PRESETS.map((p) => p.key)).toEqual([
      'korvu2026', 'atlas', 'midnight', 'emerald', 'sunset', 'graphite', 'arctic', 'monokai', 'dracula', 'tokyo_night',
    ]);
    const full = new Set(['monokai', 'dracula', 'tokyo_night']);
    for (const p of THEME_PRESETS.slice(1)) {
      expect(p.dark.accentSoft !== undefined, p.key).toBe(full.has(p.key));
      expect(p.light.surfaceMuted, p.key).toBeUndefined();
      if (full.has(p.key)) expect(p.dark.surfaceMuted, p.key).toBeDefined();
    }
    expect(presetFor('tokyo_night').dark.backgroundPaper).toBe('#24283B');
  });

});

describe('application preferences', () => {
  it('reads an empty or broken answer as the defaults', () => {
    for (const answer of [null, undefined, '', 'not json', '[1]', 42]) {
      expect(parseAppPreferences(answer, true)).toEqual(defaultAppPreferences(true));
    }
    expect(defaultAppPreferences(false).defaultThemeMode).toBe('light');
  });

  it.each([
    [null, false],
    ['', false],
    ['null', false],
    ['not json', false],
    ['[1]', false],
    ['{}', true],
    [JSON.stringify({ defaultThemeMode: 'light' }), true],
    [{ defaultThemeMode: 'dark' }, true],
  ] as const)('an answer of %j holds a record of the core: %s', (answer, held) => expect(coreHoldsPreferences(answer)).toBe(held));

  it('takes known fields and drops values of the wrong kind', () => {
    const p = parseAppPreferences(
      JSON.stringify({ defaultThemeMode: 'dark', uiThemePreset: 'dracula', showRightSidebar: false, analysisMode: 'bogus', adaptiveMode: 'auto-time' }),
      false,
    );
    expect(p).toMatchObject({ defaultThemeMode: 'dark', uiThemePreset: 'dracula', showRightSidebar: false, analysisMode: 'auto', adaptiveMode: 'auto-time' });
  });

  it.each([
    ['auto-time', 18, 'home', { mode: 'light', palette: 'pastel' }],
    ['auto-time', 19, 'home', { mode: 'dark', palette: 'dark' }],
    ['auto-time', 6, 'home', { mode: 'dark', palette: 'dark' }],
    ['auto-time', 7, 'home', { mode: 'light', palette: 'pastel' }],
    ['auto-app-mode', 12, 'dashboard', { palette: 'vibrant' }],
    ['auto-app-mode', 12, 'saved', { palette: 'dark' }],
    ['auto-app-mode', 12, 'query', { palette: 'ocean' }],
    ['off', 12, 'dashboard', null],
  ] as const)('%s at %i h in %s', (mode, hour, screen, out) => expect(adaptiveChoice(mode, hour, screen, 'ocean')).toEqual(out));
});
