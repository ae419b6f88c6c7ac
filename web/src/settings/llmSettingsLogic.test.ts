import { describe, expect, it } from 'vitest';
import {
  budgetLine,
  configFromAnswer,
  DEFAULT_LLM_CONFIG,
  modelAfterList,
  ModelFetcher,
  modelNames,
  numberField,
  providerOptions,
  saveConfig,
  testConnection,
  usageLines,
  type LlmConfig,
} from './llmSettingsLogic';
import { lastActive, providerName } from './identityText';

describe('form values', () => {
  it.each([
    ['', 'other', 0],
    ['', 'budget_alert_threshold', 0.8],
    ['  ', 'budget_alert_threshold', 0.8],
    ['0.5', 'budget_alert_threshold', 0.5],
    ['16000', 'other', 16000],
  ] as const)('%j as %s -> %s', (text, field, n) => {
    expect(numberField(text, field)).toBe(n);
  });

  it.each([
    ['llama3', ['gpt-4o', 'gpt-4o-mini'], 'gpt-4o'],
    ['gpt-4o-mini', ['gpt-4o', 'gpt-4o-mini'], 'gpt-4o-mini'],
    ['llama3', [], 'llama3'],
  ])('model %s with list %j -> %s', (current, list, model) => {
    expect(modelAfterList(current, list)).toBe(model);
  });

  it('reads model names from names or records', () => {
    expect(modelNames(['a', { name: 'b' }, { id: 'c' }, 3, null, ''])).toEqual(['a', 'b', 'c']);
    expect(modelNames({ models: ['a'] })).toEqual([]);
  });

  it('keeps every member the core sent, defaults under it', () => {
    const c = configFromAnswer({ provider: 'openai', api_key: '••••abcd', extra_member: 7 });
    expect(c).toMatchObject({ provider: 'openai', api_key: '••••abcd', extra_member: 7, per_query_max_tokens: 16000 });
    expect(configFromAnswer(null)).toEqual(DEFAULT_LLM_CONFIG);
  });

  it('names the embedded provider by the form it is in', () => {
    expect(providerOptions('dialog')[1].label).toBe('Embedded Inference (GGUF App Sandboxed)');
    expect(providerOptions('view')[1].label).toBe('Embedded Inference (GGUF)');
  });
});

describe('budget and usage lines', () => {
  const usage = {
    total_calls: 12,
    successful_calls: 11,
    failed_calls: 1,
    prompt_tokens: 1200,
    completion_tokens: 34,
    estimated_cost_usd: 0.12345,
    avg_latency_ms: 812.6,
    decomposition_cache_hits_total: 2,
    by_model: [
      { provider: 'openai', model: 'a', calls: 1, estimated_cost_usd: 0.1 },
      { provider: 'openai', model: 'b', calls: 2, estimated_cost_usd: 0 },
      { provider: 'openai', model: 'c', calls: 3, estimated_cost_usd: 0 },
      { provider: 'openai', model: 'd', calls: 4, estimated_cost_usd: 0 },
    ],
  };
  it.each([
    [
      'dialog',
      [
        'Calls: 12 | Success: 11 | Failures: 1',
        'Tokens: 1234 | Estimated cost: $0.1235',
        'Avg latency: 813 ms | Decomposition cache hits: 2',
        'openai/a: 1 calls, $0.1000',
        'openai/b: 2 calls, $0.0000',
        'openai/c: 3 calls, $0.0000',
      ],
    ],
    [
      'view',
      [
        'Calls: 12 · Successes: 11 · Failures: 1',
        'Tokens: 1,234 · Est. cost: $0.1235',
        'Avg latency: 813 ms · Cache hits: 2',
        'openai/a: 1 calls · $0.1000',
        'openai/b: 2 calls · $0.0000',
        'openai/c: 3 calls · $0.0000',
      ],
    ],
  ] as const)('%s', (variant, lines) => {
    expect(usageLines(usage, variant)).toEqual(lines);
  });

  it('counts missing numbers as 0', () => {
    expect(usageLines({}, 'dialog')[0]).toBe('Calls: 0 | Success: 0 | Failures: 0');
    expect(budgetLine({ today_estimated_cost_usd: 0.5, daily_budget_usd: 10, session_calls: 3, per_session_max_calls: 100 }, 'dialog')).toBe(
      'Today: $0.5000 / $10.00 | Session calls: 3/100',
    );
    expect(budgetLine({}, 'view')).toBe('Today: $0.0000 / $0.00 · Session calls: 0/0');
  });
});

describe('model fetching', () => {
  // A hand-run timer queue and a core whose answers resolve when the test says.
  function setup() {
    const timers: Array<{ fn: () => void; ms: number; live: boolean }> = [];
    const sent: LlmConfig[] = [];
    const resolvers: Array<(v: unknown) => void> = [];
    const got: string[][] = [];
    const fetcher = new ModelFetcher(
      (c) => {
        sent.push(c);
        return new Promise((r) => resolvers.push(r));
      },
      (m) => got.push(m),
      (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return t as unknown as ReturnType<typeof setTimeout>;
      },
      (t) => void ((t as unknown as { live: boolean }).live = false),
    );
    const fire = () => timers.filter((t) => t.live).forEach((t) => ((t.live = false), t.fn()));
    return { fetcher, timers, sent, resolvers, got, fire };
  }
  const typed = (key: string): LlmConfig => ({ ...DEFAULT_LLM_CONFIG, provider: 'openai', api_key: key });

  it('sends only the key as it stands 400 ms after the last keystroke', () => {
    const s = setup();
    for (const k of ['s', 'sk', 'sk-1', 'sk-12']) s.fetcher.request(typed(k));
    s.fire();
    expect(s.sent.map((c) => c.api_key)).toEqual(['sk-12']);
    expect(s.timers.every((t) => t.ms === 400)).toBe(true);
  });

  it('drops an answer that a newer request overtook', async () => {
    const s = setup();
    s.fetcher.request(typed('old'), 0);
    s.fetcher.request(typed('new'), 0);
    s.resolvers[1](['new-model']);
    s.resolvers[0](['old-model']);
    await new Promise((r) => setTimeout(r, 0));
    expect(s.got).toEqual([['new-model']]);
  });
});

describe('identity words', () => {
  const now = Date.parse('2026-01-10T12:00:00Z');
  it.each([
    ['2026-01-10T11:59:30Z', 'just now'],
    ['2026-01-10T11:15:00Z', '45 min ago'],
    ['2026-01-10T09:00:00Z', '3 hr ago'],
    ['2026-01-09T11:00:00Z', '1 day ago'],
    ['2026-01-07T12:00:00Z', '3 days ago'],
    ['yesterday-ish', 'yesterday-ish'],
  ])('%s -> %s', (at, text) => {
    expect(lastActive(at, now)).toBe(text);
  });

  it.each([
    ['https://accounts.google.com', 'Google'],
    ['https://login.microsoftonline.com/tenant/v2.0', 'Microsoft'],
    ['https://github.com', 'GitHub'],
    ['https://accounts.google.com.evil.example', 'https://accounts.google.com.evil.example'],
    ['https://idp.example', 'https://idp.example'],
  ])('%s -> %s', (issuer, name) => {
    expect(providerName(issuer)).toBe(name);
  });
});

describe('save and test', () => {
  function core(fail: Record<string, string> = {}) {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const invoke = async (name: string, args: Record<string, unknown>) => {
      calls.push([name, args]);
      if (fail[name]) throw fail[name];
      return name === 'test_llm_connection' ? 'Anthropic configured' : null;
    };
    return { calls, invoke };
  }
  const edited = { ...DEFAULT_LLM_CONFIG, provider: 'anthropic', api_key: 'sk-typed', unknown_member: { kept: true } } as LlmConfig;

  it('saves the whole edited configuration before testing it', async () => {
    const c = core();
    expect(await testConnection(c.invoke, edited)).toEqual({ kind: 'success', text: 'Anthropic configured' });
    expect(c.calls).toEqual([
      ['update_llm_config', { newConfig: edited }],
      ['test_llm_connection', {}],
    ]);
  });

  it.each([
    [
      { update_llm_config: 'invalid args `newConfig` for command `update_llm_config`: missing field `base_url`' },
      ['update_llm_config'],
      'invalid args `newConfig` for command `update_llm_config`: missing field `base_url`',
    ],
    [{ test_llm_connection: 'HTTP 401 from provider' }, ['update_llm_config', 'test_llm_connection'], 'HTTP 401 from provider'],
  ])('shows the failing command text %j', async (fail, names, text) => {
    const c = core(fail);
    expect(await testConnection(c.invoke, edited)).toEqual({ kind: 'error', text });
    expect(c.calls.map(([n]) => n)).toEqual(names);
  });

  it('answers nothing on a good save and the text on a failed one', async () => {
    expect(await saveConfig(core().invoke, edited)).toBeNull();
    expect(await saveConfig(core({ update_llm_config: 'disk full' }).invoke, edited)).toEqual({ kind: 'error', text: 'disk full' });
  });
});
