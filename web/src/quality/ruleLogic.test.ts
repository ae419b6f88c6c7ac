import { describe, expect, it } from 'vitest';
import {
  checkingPipelines,
  draftRequest,
  uncheckedLine,
  applyDraft,
  bindingCalls,
  boardRules,
  changeKind,
  expectationSummary,
  filterCounts,
  healthBadge,
  readRuleDocument,
  ruleIdFromName,
  ruleStats,
  setField,
  severityBadge,
  shortTime,
  updatedLabel,
  type DqRule,
  type GateReport,
  type RuleDocument,
} from './ruleLogic';
import { ruleJsonForCore } from './ruleStoreText';

const report = (rule_id: string, passed: number | null, created_at: string, run_id = 'r1'): GateReport => ({ id: 0, run_id, rule_id, passed, details_json: '', created_at });
const rule = (rule_id: string, rule_json = '{}', name = rule_id): DqRule => ({ rule_id, name, rule_json, severity: 'warn', updated_at: '' });

describe('rule stats', () => {
  it.each<[string, Array<number | null>, { passes: number; failures: number }]>([
    ['only exactly 1 passes', [1, 2, null, 0], { passes: 1, failures: 3 }],
    ['all pass', [1, 1], { passes: 2, failures: 0 }],
  ])('%s', (_, outcomes, want) => {
    const s = ruleStats(new Map([['r1', outcomes.map((p, i) => report('a', p, `2026-01-01 00:00:0${i}`))]])).get('a')!;
    expect({ passes: s.passes, failures: s.failures }).toEqual(want);
    expect(s.evaluations).toBe(outcomes.length);
  });

  it('keeps the last 16 outcomes in time order across runs, whatever order the runs came in', () => {
    // run r2 is older; its one failure is outcome 0 and falls out of the window of 16
    const newer = Array.from({ length: 16 }, (_, i) => report('a', i === 15 ? 0 : 1, `2026-02-01T00:00:${String(i).padStart(2, '0')}Z`, 'r1'));
    const older = [report('a', 0, '2026-01-01 00:00:00', 'r2')];
    const s = ruleStats(new Map([['r1', newer], ['r2', older]])).get('a')!;
    expect(s.history).toHaveLength(16);
    expect(s.history.slice(-2)).toEqual([true, false]);
    expect(s.history.filter((p) => !p)).toHaveLength(1);
    expect(s.failures).toBe(2);
    expect(s.lastReport?.run_id).toBe('r1');
  });

  it('counts chips: a rule with no reports in the loaded runs is stale', () => {
    const rules = [rule('ok'), rule('bad'), rule('never')];
    const stats = ruleStats(new Map([['r1', [report('ok', 1, 'x'), report('bad', 1, 'x'), report('bad', null, 'x')]]]));
    expect(filterCounts(rules, stats)).toEqual({ all: 3, passing: 1, failing: 1, stale: 1 });
    expect(boardRules(rules, stats, 'stale', '', null).map((r) => r.rule_id)).toEqual(['never']);
    expect(boardRules(rules, stats, 'failing', '', null).map((r) => r.rule_id)).toEqual(['bad']);
  });
});

describe('board rules', () => {
  const rules = [rule('orders_nn', '{"scope":"orders"}', 'Orders not null'), rule('users_unique', '{}', 'Users')];
  const stats = new Map();
  it.each<[string, string, string[] | null, string[]]>([
    ['text search over name, id and document', 'ORDERS', null, ['orders_nn']],
    ['text search reads the document too', 'scope', null, ['orders_nn']],
    ['semantic results win, in result order, skipping unknown ids', 'zzz', ['users_unique', 'gone', 'orders_nn'], ['users_unique', 'orders_nn']],
    ['no semantic results fall back to the search', '', [], ['orders_nn', 'users_unique']],
  ])('%s', (_, q, semantic, want) => expect(boardRules(rules, stats, 'all', q, semantic).map((r) => r.rule_id)).toEqual(want));
});

describe('rule ids from names', () => {
  it.each<[string, string]>([
    ['  Orders: Total > 0  ', 'orders_total_0'],
    ['Über Größe', 'ber_gr_e'],
    ['a'.repeat(60), 'a'.repeat(48)],
  ])('%j gives %s', (name, id) => expect(ruleIdFromName(name)).toBe(id));
  it('punctuation only gives rule_ and the time in base 36', () => expect(ruleIdFromName('?!…', 1_700_000_000_000)).toBe(`rule_${(1_700_000_000_000).toString(36)}`));
});

describe('reading rule documents', () => {
  it.each<[string, string, RuleDocument]>([
    ['not JSON', 'SELECT 1', { scope: 'global', expectations: [] }],
    ['no scope, expectations not a list', '{"expectations":{}}', { scope: 'global', expectations: [] }],
    ['the page form', '{"scope":"orders","expectations":[{"id":"e1","expectation":"between","column":"total","min":0}]}', { scope: 'orders', expectations: [{ id: 'e1', expectation: 'between', column: 'total', min: 0 }] }],
    [
      "the core's checked form",
      '{"version":1,"mode":"checks","checks":[{"id":"c","expectation":"row_count_min","column":null,"min_value":5,"max_value":null}]}',
      { scope: 'global', expectations: [{ id: 'c', expectation: 'row_count_min', min: 5 }] },
    ],
    ["the core's assertion form", '{"version":1,"mode":"sql_assertion","assertion_sql":"SELECT 1"}', { scope: 'global', expectations: [{ id: 'check_0', expectation: 'sql', sql: 'SELECT 1' }] }],
  ])('%s', (_, text, want) => expect(readRuleDocument(text)).toEqual(want));

  it('sends the checks the core stores beside the document, bounds as its min/max values', () => {
    const doc: RuleDocument = { scope: 'orders', expectations: [{ id: 'e1', expectation: 'row_count_min', min: 3 }, { id: 'e2', expectation: 'not_null', column: 'amount' }] };
    const sent = JSON.parse(ruleJsonForCore(doc));
    expect(sent.checks).toEqual([
      { id: 'e1', expectation: 'row_count_min', min_value: 3 },
      { id: 'e2', expectation: 'not_null', column: 'amount' },
    ]);
    expect(readRuleDocument(ruleJsonForCore(doc))).toEqual(doc);
  });
});

describe('editing expectations', () => {
  const between = { id: 'e1', expectation: 'between', column: 'total', min: 0, max: 10 };
  it('a kind change keeps only the id', () => expect(changeKind(between, 'regex')).toEqual({ id: 'e1', expectation: 'regex' }));
  it.each<[string, string, Record<string, unknown>]>([
    ['min', 'abc', { min: undefined }],
    ['min', '', { min: undefined }],
    ['min', 'Infinity', { min: undefined }],
    ['min', '2.5', { min: 2.5 }],
    ['column', '', { column: undefined }],
    ['values', ' new, , active ', { values: ['new', 'active'] }],
    ['values', '', { values: [] }],
  ])('%s typed as %j', (field, typed, want) => {
    const got = setField(between, field as never, typed) as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(want)) {
      if (v === undefined) expect(k in got).toBe(false);
      else expect(got[k]).toEqual(v);
    }
  });
});

describe('card texts', () => {
  it.each<[string, string, string]>([
    ['none', '{"expectations":[]}', 'No expectations yet'],
    ['with columns', '{"expectations":[{"expectation":"not_null","column":"id"},{"expectation":"row_count_min"}]}', 'Not null (id) · Row count ≥'],
    [
      'more than three',
      '{"expectations":[{"expectation":"unique","column":"a"},{"expectation":"regex","column":"b"},{"expectation":"sql"},{"expectation":"freshness"},{"expectation":"between"}]}',
      'Unique (a) · Regex (b) · Custom SQL +2 more',
    ],
  ])('summary: %s', (_, text, want) => expect(expectationSummary(readRuleDocument(text))).toBe(want));

  it.each<[string, Parameters<typeof healthBadge>[0], string, string]>([
    ['no stats, bad JSON', undefined, 'not json', '0 checks'],
    ['no stats, one expectation', undefined, '{"expectations":[{"expectation":"unique"}]}', '1 check'],
    ['passing', { evaluations: 3, passes: 3, failures: 0, passRate: 1, history: [], lastReport: null }, '{}', '3 pass'],
    ['failing', { evaluations: 3, passes: 2, failures: 1, passRate: 2 / 3, history: [], lastReport: null }, '{}', '1 fail'],
  ])('health: %s', (_, stats, text, want) => expect(healthBadge(stats, readRuleDocument(text)).text).toBe(want));

  it.each<[string, string, string]>([
    ['', 'WARN', 'warning'],
    ['block', 'BLOCK', 'error'],
    ['info', 'INFO', 'info'],
    ['warning', 'WARNING', 'warning'],
  ])('severity %j', (sev, text, tone) => expect(severityBadge(sev)).toEqual({ text, tone }));
});

describe('AI drafts', () => {
  const current = { doc: { scope: 'global', expectations: [] }, name: '', severity: 'warn' };
  it.each<[string, unknown, null | { name: string; severity: string; warnings: string[]; scope: string }]>([
    ['not a list', { a: 1 }, null],
    ['an empty list', [], null],
    ['a document', ['{"scope":"orders","name_suggestion":"Orders ok","severity_default":"block","expectations":[]}', ['w1']], { name: 'Orders ok', severity: 'block', warnings: ['w1'], scope: 'orders' }],
    ['not JSON keeps the document', ['nope', ['w1']], { name: '', severity: 'warn', warnings: ['w1', 'Drafted payload was not valid JSON; using the raw rule.'], scope: 'global' }],
  ])('%s', (_, answer, want) => {
    const got = applyDraft(answer, current);
    expect(got && { name: got.name, severity: got.severity, warnings: got.warnings, scope: got.doc.scope }).toEqual(want);
  });
  it('a suggested name never replaces a typed one', () => {
    expect(applyDraft(['{"name_suggestion":"X"}', []], { ...current, name: 'Mine' })?.name).toBe('Mine');
  });
});

describe('binding after a save', () => {
  it.each<[string, string, string[]]>([
    ['A', 'A', []],
    ['A', '', ['semantic_contract_unbind_rule A']],
    ['', 'B', ['semantic_contract_bind_rule B']],
    ['A', 'B', ['semantic_contract_unbind_rule A', 'semantic_contract_bind_rule B']],
  ])('from %j to %j', (before, after, want) => expect(bindingCalls(before, after).map((c) => `${c.command} ${c.contractId}`)).toEqual(want));
});

describe('times', () => {
  // The core writes zone-less UTC times; they show in local time.
  const local = new Date(Date.UTC(2026, 2, 4, 23, 5));
  const two = (n: number) => String(n).padStart(2, '0');
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  it.each<[string, string]>([
    ['', '—'],
    ['soon', 'soon'],
    ['2026-03-04 23:05:00', `${MONTHS[local.getMonth()]} ${local.getDate()}, ${two(local.getHours())}:${two(local.getMinutes())}`],
    ['2026-03-04T23:05:00Z', `${MONTHS[local.getMonth()]} ${local.getDate()}, ${two(local.getHours())}:${two(local.getMinutes())}`],
  ])('report time %j', (text, want) => expect(shortTime(text)).toBe(want));
  it.each<[string, string | null]>([
    ['', null],
    ['garbage', null],
    ['2026-03-04 23:05:00', `Updated ${MONTHS[local.getMonth()]} ${local.getDate()}`],
  ])('card date %j', (text, want) => expect(updatedLabel(text)).toBe(want));
});

describe('how a rule gets checked', () => {
  const spec = (nodes: unknown) => JSON.stringify({ nodes });
  it('counts only pipelines with a non-blank SQL step, by name or id', () => {
    expect(
      checkingPipelines([
        { pipeline_id: 'p_sql', name: 'Orders daily', spec_json: spec([{ id: 'a', kind: 'source' }, { id: 'b', kind: 'sql', sql: 'SELECT 1' }]) },
        { pipeline_id: 'p_untyped', name: ' ', spec_json: spec([{ id: 'a', sql: 'SELECT 2' }]) },
        { pipeline_id: 'p_blank', name: 'Blank', spec_json: spec([{ id: 'a', kind: 'sql', sql: '   ' }]) },
        { pipeline_id: 'p_python', name: 'Python', spec_json: spec([{ id: 'a', kind: 'python', sql: 'SELECT 3' }]) },
        { pipeline_id: 'p_broken', name: 'Broken', spec_json: '{nope' },
        { pipeline_id: 'p_none', name: 'No nodes', spec_json: null },
      ]),
    ).toEqual(['Orders daily', 'p_untyped']);
  });
  it.each<[string[], string]>([
    [[], 'Not checked yet: no pipeline has an SQL step to check it. Build one in Pipelines, then run it.'],
    [['Orders daily'], 'Not checked yet: the next run of Orders daily checks it.'],
    [['a', 'b', 'c', 'd', 'e'], 'Not checked yet: the next run of a, b, c and 2 more checks it.'],
  ])('%j', (pipelines, line) => {
    expect(uncheckedLine(pipelines)).toBe(line);
  });
  it.each<[string, string, ReturnType<typeof draftRequest>]>([
    ['a global rule sends the intent alone', 'global', { intent: 'i' }],
    ['a blank scope too', '  ', { intent: 'i' }],
    ['a named scope is offered as the table', ' orders ', { intent: 'i', context: { table: 'orders', columns: [], dialect_note: '' } }],
  ])('%s', (_, scope, expected) => {
    expect(draftRequest('i', scope)).toEqual(expected);
  });
});
