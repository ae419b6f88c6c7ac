import { describe, expect, it } from 'vitest';
import {
  busyLabel,
  CHAT_START_WIDTH,
  chatColumnBounds,
  readChatWidth,
  writeChatWidth,
  clampChatWidth,
  displayMessages,
  draftDiffers,
  forecastPipelineSpec,
  forecastQuality,
  groupMessages,
  nextInkChunks,
  PALETTE_OVERRIDE_KEY,
  readPaletteOverride,
  showsEncodingControls,
  splitList,
  writePaletteOverride,
  statusLineText,
} from './askViewLogic';
import { deriveOutcomeSpec } from './outcomeSpec';

describe('chat column width', () => {
  it.each([
    [600, { widest: 270, narrowest: 270 }],
    [1000, { widest: 450, narrowest: 320 }],
    [2000, { widest: 720, narrowest: 320 }],
    [null, { widest: 720, narrowest: 320 }],
  ])('view %s', (width, bounds) => {
    expect(chatColumnBounds(width)).toEqual(bounds);
  });

  it.each([
    [300, 1000, 320],
    [900, 2000, 720],
    [100, 2000, 320],
    [500, 2000, 500],
    [CHAT_START_WIDTH, 1100, CHAT_START_WIDTH],
  ])('holds %i within the bounds of a %i px view', (w, view, shown) => {
    expect(clampChatWidth(w, view)).toBe(shown);
  });

  it.each([
    [300, 1100, 320],
    [500, 2400, 500],
    [300, 600, 270],
    [300, null, 320],
  ])('with the plan or examples open, %i in a %s px view shows %i', (w, view, shown) => {
    expect(clampChatWidth(w, view, true)).toBe(shown);
  });

  it('keeps the dragged width, and starts wide enough for a sentence without one', () => {
    const data = new Map<string, string>();
    const store = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
    expect(readChatWidth(store)).toBe(CHAT_START_WIDTH);
    writeChatWidth(512.4, store);
    expect(readChatWidth(store)).toBe(512);
    data.set('korvu_ask_chat_width_v1', 'wide');
    expect(readChatWidth(store)).toBe(CHAT_START_WIDTH);
    expect(readChatWidth(null)).toBe(CHAT_START_WIDTH);
  });
});

describe('message groups', () => {
  const msgs = displayMessages([
    { role: 'system', text: 'Korvudb is ready.' },
    { role: 'ai', text: 'What would you like to know?' },
    { role: 'user', text: 'revenue  by region' },
    { role: 'system', text: 'Planning analysis...' },
    { role: 'system', text: 'Perf' },
    { role: 'ai', text: 'Done' },
    { role: 'user', text: 'again' },
    { role: 'system', text: 'Planning analysis...' },
  ]);

  it('gives each message its legacy identifier and kind', () => {
    expect(msgs[2]).toMatchObject({ id: 'legacy_2_user_revenue_by_region', kind: 'message', position: 2 });
    expect(msgs[3].kind).toBe('status');
  });

  it('puts status lines under the next message and leaves a trailing run open', () => {
    const groups = groupMessages(msgs);
    expect(groups.map((g) => [g.thinking.map((t) => t.text), g.final?.text ?? null])).toEqual([
      [['Korvudb is ready.'], 'What would you like to know?'],
      [[], 'revenue  by region'],
      [['Planning analysis...', 'Perf'], 'Done'],
      [[], 'again'],
      [['Planning analysis...'], null],
    ]);
  });
});

describe('ink chunks', () => {
  it('adds fresh chunks, merges beyond five and starts over on a new text', () => {
    let chunks = nextInkChunks([], 'a', 0);
    for (const [i, t] of ['ab', 'abc', 'abcd', 'abcde', 'abcdef'].entries()) chunks = nextInkChunks(chunks, t, i + 1);
    expect(chunks.map((c) => c.text)).toEqual(['ab', 'c', 'd', 'e', 'f']);
    expect(chunks.map((c) => c.text).join('')).toBe('abcdef');
    expect(nextInkChunks(chunks, 'xyz', 9)).toEqual([{ text: 'xyz', at: 9 }]);
    expect(nextInkChunks(chunks, 'abcdef', 9)).toEqual(chunks);
  });
});

describe('result pane rules', () => {
  it.each([
    [['only'], 'bar', false],
    [['a', 'b'], 'bar', true],
    [['a', 'b'], 'gauge', true],
    [['a', 'b'], 'table', false],
    [['a', 'b'], 'forecast-band', false],
  ])('%j as %s shows encoding controls: %s', (cols, type, shown) => {
    expect(showsEncodingControls(cols, type)).toBe(shown);
  });

  it.each([
    [5, 'Excellent'],
    [10, 'Good'],
    [20, 'Fair'],
    [35, 'Poor'],
    [308.9, 'Poor'],
    [null, 'Excellent'],
  ])('MAPE %s%% reads %s', (mape, label) => {
    expect(forecastQuality(mape)).toBe(label);
  });

  it('writes "track" for the dashboard palette and reads it back as no override', () => {
    const items = new Map<string, string>();
    const store = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
    writePaletteOverride(store, null);
    expect(items.get(PALETTE_OVERRIDE_KEY)).toBe('track');
    expect(readPaletteOverride(store)).toBeNull();
    writePaletteOverride(store, 'ocean');
    expect(readPaletteOverride(store)).toBe('ocean');
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(readPaletteOverride(broken)).toBeNull();
    expect(() => writePaletteOverride(broken, 'ocean')).not.toThrow();
  });

  it('builds the forecast pipeline stub', () => {
    const spec = JSON.parse(forecastPipelineSpec({ model: 'ets' }, ''));
    expect(spec.description).toBe('Forecast pipeline — model: ets');
    expect(spec.nodes).toEqual([{ id: 'forecast_query', kind: 'sql', sql: '-- paste your forecast query here', output_kind: 'curated_table', sink_uri: '' }]);
    expect(spec.schedule).toEqual({ cron: '0 6 * * *', timezone: 'UTC', upstream_pipeline_ids: [] });
    expect(forecastPipelineSpec(null, 'SELECT 1').split('\n')[1]).toBe('  "version": 2,');
  });
});

describe('plan section', () => {
  it('warns while the draft differs from the applied spec', () => {
    const applied = deriveOutcomeSpec('revenue by "region"');
    expect(draftDiffers(applied, { ...applied })).toBe(false);
    expect(draftDiffers(applied, { ...applied, measures: splitList(' revenue, ,margin ') })).toBe(true);
    expect(splitList(' a, ,b ,')).toEqual(['a', 'b']);
  });

  it.each([
    [{ blockedReason: 'Working on your question…', blocked: true, engineProgress: 'x' }, 'Working on your question…'],
    [{ blockedReason: null, blocked: true, engineProgress: 'x' }, 'Korvu is working on your request'],
    [{ blockedReason: null, blocked: false, engineProgress: 'Loading 10%' }, 'Loading 10%'],
    [{ blockedReason: null, blocked: false, engineProgress: '' }, 'Korvu is reasoning'],
  ])('busy label %j', (o, label) => {
    expect(busyLabel(o)).toBe(label);
  });
});

describe('status lines in words', () => {
  it.each([
    ['[Executor] Dashboard execution complete\nSuccess: 1/2 | Failed: 1\nOK 1. A | rows: 5\nERR 2. Widget 2 | bad', 'The dashboard ran: 1 of 2 widgets answered, 1 failed.\n\n1. A: 5 rows\n2. Widget 2: failed (bad)'],
    ['[Executor] Dashboard execution complete\nSuccess: 1/1\nOK 1. Sales | rows: 1', 'The dashboard ran: 1 of 1 widget answered.\n\n1. Sales: 1 row'],
    ['[Executor] Dashboard execution finished with no widgets.', 'The dashboard ran, but it has no widgets yet.'],
    ['[Executor] Dashboard execution complete\nsomething else', '[Executor] Dashboard execution complete\nsomething else'],
    ['Query executed · 3 row(s)', 'Query executed · 3 row(s)'],
  ])('%j', (text, want) => expect(statusLineText(text)).toBe(want));
});
