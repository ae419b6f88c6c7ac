import { describe, expect, it } from 'vitest';
import { outcomeOf } from '../home/homeData';
import { activeScale, paletteColors, parseAccentInput, presetFor, THEME_PRESETS } from '../lib/appearance/presets';
import { adaptiveChoice, coreHoldsPreferences, defaultAppPreferences, parseAppPreferences } from '../lib/appearance/appPreferences';
import { emptyTelemetry, filteredTrace, groundednessText, telemetryReducer, turnChipLabel, type TelemetryState } from '../lib/telemetry';
import { closeToast, emptyToasts, pushToast } from '../lib/toastQueue';
import { avatarLetter, resolveActiveWorkspaceId, workspaceInitials } from '../lib/identity/names';
import { sourceCount, sourcesText } from './frame/StatusStrip';
import { appearanceIsDefault } from './views/AppearanceStudio';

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

  it.each([
    [{ themePresetKey: 'korvu2026' }, true],
    [{ themePresetKey: 'atlas' }, false],
    [{ themePresetKey: 'korvu2026', accentOverride: '#ffffff' }, false],
    [{ themePresetKey: 'korvu2026', chartPaletteDefault: 'pastel' }, false],
  ])('studio reset for %j is disabled: %s', (a, isDefault) => expect(appearanceIsDefault(a)).toBe(isDefault));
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

describe('inspector telemetry', () => {
  const trace = (i: number, turnId?: string) => ({ type: 'trace' as const, entry: { id: `t${i}`, at: i, level: 'info' as const, message: `m${i}`, turnId } });

  it('keeps the newest 120 trace, 80 command and 40 turn entries', () => {
    let s: TelemetryState = emptyTelemetry;
    for (let i = 0; i < 121; i++) s = telemetryReducer(s, trace(i));
    for (let i = 0; i < 81; i++) s = telemetryReducer(s, { type: 'command', entry: { id: `c${i}`, at: i, command: 'x', summary: '' } });
    for (let i = 0; i < 41; i++) s = telemetryReducer(s, { type: 'turn', turn: { turnId: `a${i}`, label: '', at: i } });
    expect(s.trace).toHaveLength(120);
    expect(s.trace[0].id).toBe('t1');
    expect(s.commands).toHaveLength(80);
    expect(s.commands[0].id).toBe('c1');
    expect(s.turns).toHaveLength(40);
    expect(s.turns[0].turnId).toBe('a1');
  });

  it('re-registering a turn keeps one entry and moves it to the end', () => {
    let s = emptyTelemetry;
    for (const id of ['a', 'b', 'a']) s = telemetryReducer(s, { type: 'turn', turn: { turnId: id, label: id, at: 0 } });
    expect(s.turns.map((t) => t.turnId)).toEqual(['b', 'a']);
  });

  it('filters by the replay turn and clears everything', () => {
    let s = telemetryReducer(telemetryReducer(emptyTelemetry, trace(1, 'ask_1')), trace(2));
    s = telemetryReducer(s, { type: 'replay', turnId: 'ask_2' });
    expect(filteredTrace(s)).toEqual([]);
    s = telemetryReducer(s, { type: 'replay', turnId: 'ask_1' });
    expect(filteredTrace(s).map((e) => e.id)).toEqual(['t1']);
    s = telemetryReducer(s, { type: 'replay', turnId: null });
    expect(filteredTrace(s)).toHaveLength(2);
    expect(telemetryReducer(s, { type: 'clear' })).toEqual(emptyTelemetry);
  });

  it('shows the newest groundedness with one decimal', () => {
    const s = [{ id: '1', at: 0, level: 'info' as const, message: '', groundedness: 0.5 }, { id: '2', at: 0, level: 'info' as const, message: '', groundedness: 0.8234 }];
    expect(groundednessText(s)).toBe('82.3%');
    expect(groundednessText([])).toBeNull();
    expect(turnChipLabel('x'.repeat(28))).toBe('x'.repeat(28));
    expect(turnChipLabel('x'.repeat(29))).toBe(`${'x'.repeat(28)}…`);
  });
});

describe('toast queue', () => {
  it('shows three pushes one after the other; a stale close changes nothing', () => {
    let s = emptyToasts;
    s = pushToast(s, 'one', 'error');
    s = pushToast(s, 'two');
    s = pushToast(s, 'three', 'success');
    expect(s.shown?.text).toBe('one');
    expect(s.queue.map((t) => t.text)).toEqual(['two', 'three']);
    expect(closeToast(s, 99)).toBe(s);
    s = closeToast(s, s.shown!.id);
    expect(s.shown).toMatchObject({ text: 'two', severity: 'info' });
    s = closeToast(s, s.shown!.id);
    s = closeToast(s, s.shown!.id);
    expect(s.shown).toBeNull();
    expect(s.queue).toEqual([]);
  });
});

describe('identity texts', () => {
  const ws = { workspace_id: 'w1', name: 'Marketing analytics' };
  it.each([
    [{ display_name: 'Ada Lovelace Byron' }, ws, 'AL'],
    [{ display_name: '  ', email: 'ada@example.com' }, ws, 'A'],
    [null, ws, 'MA'],
    [{}, null, 'W'],
    [{ display_name: 'émile zola' }, null, 'ÉZ'],
  ])('initials of %j in %j', (identity, workspace, initials) => expect(workspaceInitials(identity, workspace)).toBe(initials));

  it.each([['Signed in', 'S'], ['zoë', 'Z'], ['   ', '?'], ['', '?']])('avatar of %j', (t, l) => expect(avatarLetter(t)).toBe(l));

  it('picks the active workspace from the core, the identity, then the first listed', () => {
    const list = [ws, { workspace_id: 'w2', name: 'Two' }];
    expect(resolveActiveWorkspaceId('w2', { active_workspace_id: 'w1' }, list)).toBe('w2');
    expect(resolveActiveWorkspaceId(null, { active_workspace_id: 'w9' }, list)).toBe('w9');
    expect(resolveActiveWorkspaceId(null, null, list)).toBe('w1');
    expect(resolveActiveWorkspaceId(null, null, [])).toBeNull();
  });
});

describe('status strip sources', () => {
  it.each([[3, '3 sources'], [1, '1 source'], [0, null]])('%i sources', (n, t) => expect(sourcesText(n)).toBe(t));
  it.each([
    ['a mounted folder beside no profile', [], true, 1],
    ['two profiles, no folder', [{}, {}], false, 2],
    ['a folder and a profile', [{}], true, 2],
    ['nothing', [], false, 0],
  ])('counts %s', (_name, profiles, folder, n) => expect(sourceCount(profiles.length, folder)).toBe(n));
});

describe('a view whose read fails', () => {
  it.each([
    ['a command this build lacks', 'Command list_pipeline_specs not found', 'missing'],
    ['another missing command', 'Command list_dq_rules not found', 'missing'],
    ['any other failure reads as empty', 'Knowledge base not initialized', 'failed'],
    ['a "not found" that is not a missing command', "Connection profile 'x' not found", 'failed'],
  ])('%s', (_name, error, kind) => {
    expect(outcomeOf({ ok: false, error }).kind).toBe(kind);
  });
});
