import { describe, expect, it } from 'vitest';
import { emptyTelemetry, filteredTrace, groundednessText, telemetryReducer, turnChipLabel, type TelemetryState } from './telemetry';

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
