import { describe, expect, it, vi } from 'vitest';
import { ASSIST_NOT_CONFIGURED, ChartAssist, ChartChooser, chartTypePrompt, parseChartTag, type AssistDeps } from './assist';
import { profileResult, type QueryResult } from './profile';
import { allowedTypes } from './rules';

const r = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length });
const cats = r(['region', 'sales'], [['n', 1], ['s', 2], ['e', 3]]);
const monthly = r(['month', 'revenue'], [['2024-01-01', 1], ['2024-02-01', 2], ['2024-03-01', 3]]);

describe('chart-type prompt and reply', () => {
  it('writes the prompt from the result and its profile', () => {
    expect(chartTypePrompt(monthly, profileResult(monthly))).toBe(
      [
        'Pick the best chart for this query result.',
        'Columns: month, revenue',
        'rows=3, cols=2, timeseries=true',
        'Sample rows (JSON): [["2024-01-01",1],["2024-02-01",2],["2024-03-01",3]]',
        'Reply with exactly one line: [CHART_TYPE: canonical_id]',
        'Use one of: line, bar, area, pie, doughnut, scatter, heatmap, table, horizontal-bar, time-series-line, forecast-band, parallel, treemap, boxplot, radar, funnel, gauge, stacked-bar, stacked-area, column, map. No other text.',
      ].join('\n'),
    );
    const many = r(['n'], Array.from({ length: 15 }, (_, i) => [i]));
    expect(chartTypePrompt(many, profileResult(many))).toContain('Sample rows (JSON): [[0],[1],[2],[3],[4],[5],[6],[7],[8],[9]]\n');
  });

  it.each([
    ['[CHART_TYPE: pie]', 'pie'],
    ['Sure! [chart_type:Donut] then [CHART_TYPE: bar]', 'doughnut'],
    ['[CHART_TYPE: sparkline]', 'bar'],
    ['[CHART_TYPE: time_series]', null],
    ['pie', null],
    [undefined, null],
  ])('%j -> %s', (reply, type) => {
    expect(parseChartTag(reply)).toBe(type);
  });
});

function deps(answers: Record<string, unknown | Error>): AssistDeps & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    invoke: async (name: string, _args: unknown) => {
      calls.push(name);
      if (!(name in answers)) throw new Error(`Command ${name} not found`);
      const a = answers[name];
      if (a instanceof Error) throw a;
      return a;
    },
  };
}

describe('AI chart assist', () => {
  const req = (extra: Partial<Parameters<ChartAssist['pick']>[0]> = {}) => ({
    result: cats,
    profile: profileResult(cats),
    allowed: allowedTypes(cats, profileResult(cats)),
    smartChartAiAssist: true,
    ...extra,
  });

  it('stays off unless enabled or in an advanced mode', async () => {
    const d = deps({});
    expect(await new ChartAssist().pick(req({ smartChartAiAssist: false, analysisMode: 'basic_sql' }), d)).toEqual({ type: null, note: null });
    expect(d.calls).toEqual([]);
    await new ChartAssist().pick(req({ smartChartAiAssist: false, analysisMode: 'ml_analytics' }), d);
    expect(d.calls).toEqual(['get_llm_config']);
  });

  it('says it is not configured when the core has no LLM command', async () => {
    expect(await new ChartAssist().pick(req(), deps({}))).toEqual({ type: null, note: ASSIST_NOT_CONFIGURED });
    expect(await new ChartAssist().pick(req(), deps({ get_llm_config: { provider: 'openai' } }))).toEqual({ type: null, note: ASSIST_NOT_CONFIGURED });
  });

  it('gives none, without a note, on other failures', async () => {
    expect(await new ChartAssist().pick(req(), deps({ get_llm_config: new Error('boom') }))).toEqual({ type: null, note: null });
    expect(await new ChartAssist().pick(req(), deps({ get_llm_config: { provider: 'openai' }, generate_sql: 'no tag' }))).toEqual({ type: null, note: null });
  });

  it('keeps an allowed pick and reuses it for the same result until reset', async () => {
    const assist = new ChartAssist();
    const d = deps({ get_llm_config: { provider: 'openai' }, generate_sql: '[CHART_TYPE: doughnut]' });
    const send = vi.spyOn(d, 'invoke');
    expect(await assist.pick(req({ schemaText: 'S' }), d)).toEqual({ type: 'doughnut', note: null });
    expect(send).toHaveBeenCalledWith('generate_sql', {
      messages: [{ role: 'user', content: chartTypePrompt(cats, profileResult(cats)) }],
      schema: 'S',
      compactSchema: true,
      analysisMode: 'basic_sql',
    });
    expect(await assist.pick(req(), d)).toEqual({ type: 'doughnut', note: null });
    expect(d.calls).toEqual(['get_llm_config', 'generate_sql']);
    assist.reset();
    await assist.pick(req(), d);
    expect(d.calls).toHaveLength(4);
  });

  it('refuses a pick the result does not allow', async () => {
    const d = deps({ get_llm_config: { provider: 'openai' }, generate_sql: '[CHART_TYPE: sankey]' });
    expect(await new ChartAssist().pick(req(), d)).toEqual({ type: null, note: null });
  });

  it('uses the in-page engine only for the embedded provider when it is ready', async () => {
    const complete = vi.fn(async () => '[CHART_TYPE: pie]');
    const d = deps({ get_llm_config: {} });
    expect(await new ChartAssist().pick(req(), { ...d, engine: { ready: false, complete } })).toEqual({ type: null, note: null });
    expect(await new ChartAssist().pick(req(), { ...d, engine: { ready: true, complete } })).toEqual({ type: 'pie', note: null });
    expect(complete).toHaveBeenCalledWith('Output only one line [CHART_TYPE: id].', expect.stringContaining('Columns: region, sales'), { maxTokens: 60, temperature: 0.1 });
    expect(d.calls).not.toContain('generate_sql');
  });
});

describe('chart choice on a new result', () => {
  it('sets the default type, then the assist type while the result is current', async () => {
    const chooser = new ChartChooser();
    const types: string[] = [];
    await chooser.onResult(cats, profileResult(cats), { hasForecast: false, setType: (t) => types.push(t), assist: async () => 'pie' });
    expect(types).toEqual(['bar', 'pie']);
    await chooser.onResult(cats, profileResult(cats), { hasForecast: false, setType: (t) => types.push(t) });
    expect(types).toEqual(['bar', 'pie']);
  });

  it('drops a late assist answer for a result that is no longer current', async () => {
    const chooser = new ChartChooser();
    const types: string[] = [];
    let release: (t: string) => void = () => {};
    const first = chooser.onResult(cats, profileResult(cats), {
      hasForecast: false,
      setType: (t) => types.push(t),
      assist: () => new Promise<string>((res) => (release = res)),
    });
    await chooser.onResult(monthly, profileResult(monthly), { hasForecast: false, setType: (t) => types.push(t) });
    release('doughnut');
    await first;
    expect(types).toEqual(['bar', 'time-series-line']);
  });

  it('keeps the type the Ask turn asked for, once, and ignores empty results', async () => {
    const chooser = new ChartChooser();
    const types: string[] = [];
    chooser.keepTypeFor(cats, 'donut');
    await chooser.onResult(r(['a'], []), null, { hasForecast: false, setType: (t) => types.push(t) });
    await chooser.onResult(cats, profileResult(cats), { hasForecast: false, setType: (t) => types.push(t) });
    expect(types).toEqual(['doughnut']);
    expect(chooser.current).toBe('region\u0000sales::3');
    await chooser.onResult(monthly, profileResult(monthly), { hasForecast: true, setType: (t) => types.push(t), assist: async () => { throw new Error('x'); } });
    expect(types).toEqual(['doughnut', 'forecast-band']);
  });
});
