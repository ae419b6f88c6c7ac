import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  constraintsJson,
  decisionOutcome,
  inferConstraints,
  modifyPrompt,
  planDiffLines,
  previewText,
  RUN_LINK_MS,
  runLinksLine,
  sessionConstraints,
  startRunLinkSweep,
  withRunLink,
  type RunLink,
} from './operatorLogic';

const orders = { datasetId: 'ds_1', name: 'orders', layer: 'bronze', sinkUri: 'file:///lake/orders' };

describe('constraints inferred from the goal', () => {
  it.each([
    ['overwrite the delta table', null, true, { target: 'Delta', risk: 'Elevated', scope: 'Local', mode: 'Human-in-the-loop' }],
    ['rewrite the summary', null, true, { target: 'Auto', risk: 'Low', scope: 'Local', mode: 'Human-in-the-loop' }],
    ['plan a Replacement for the job', null, false, { target: 'Auto', risk: 'Elevated', scope: 'Local', mode: 'Auto-apply' }],
    ['Move ICEBERG and delta tables', orders, true, { target: 'Iceberg', risk: 'Low', scope: 'Catalog:orders', mode: 'Human-in-the-loop' }],
    ['undeleted rows stay', { datasetId: 'ds_2' }, true, { target: 'Auto', risk: 'Elevated', scope: 'Local', mode: 'Human-in-the-loop' }],
    ['ALTER columns', null, true, { target: 'Auto', risk: 'Elevated', scope: 'Local', mode: 'Human-in-the-loop' }],
  ])('%j', (prompt, dataset, approval, want) => {
    expect(inferConstraints(prompt, dataset, approval)).toEqual(want);
  });

  it('sends the focused dataset under snake_case keys, or null', () => {
    const c = inferConstraints('tidy', orders, true);
    expect(JSON.parse(constraintsJson(c, orders))).toEqual({
      target: 'Auto',
      risk: 'Low',
      scope: 'Catalog:orders',
      autonomy: 'Human-in-the-loop',
      catalog: { dataset_id: 'ds_1', name: 'orders', layer: 'bronze', sink_uri: 'file:///lake/orders' },
    });
    expect(constraintsJson(c, null)).toContain('\n  "catalog": null\n');
  });

  it.each([
    [false, '{"x":1}', 'INFERRED'],
    [true, '  {"x":1} ', '{"x":1}'],
    [true, '   ', '{}'],
    [true, '', '{}'],
  ])('advanced open %s, text %j → %s', (open, text, want) => {
    expect(sessionConstraints(open, text, 'INFERRED')).toBe(want);
  });
});

describe('execution plan diff', () => {
  const nine = JSON.stringify(Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'].map((k) => [k, 1])));
  const six = JSON.stringify(Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f'].map((k) => [k, 1])));
  it.each([
    ['nine payload keys: six and a mark', nine, '[]', ['Payload fields: a, b, c, d, e, f ...']],
    ['exactly six keys: no mark', six, '[]', ['Payload fields: a, b, c, d, e, f']],
    [
      'sql cut at 160',
      JSON.stringify({ sql: 'S'.repeat(161), api_call: 'POST /jobs' }),
      '{"rows":3,"sample":[]}',
      ['Payload fields: sql, api_call', `Planned SQL: ${'S'.repeat(160)} ...`, 'Planned API call: POST /jobs', 'Evidence keys: rows, sample'],
    ],
    ['sql of 160 kept whole', JSON.stringify({ sql: 'S'.repeat(160) }), '{}', ['Payload fields: sql', `Planned SQL: ${'S'.repeat(160)}`]],
    ['a non-text sql is no plan', '{"sql":42}', 'not json', ['Payload fields: sql']],
    ['arrays have no keys', '[1,2]', '["a"]', ['No structured diff available. Inspect evidence and payload previews.']],
    ['empty object, broken text', '{}', '{oops', ['No structured diff available. Inspect evidence and payload previews.']],
  ])('%s', (_name, payload, evidence, want) => {
    expect(planDiffLines(payload, evidence)).toEqual(want);
  });
});

describe('previews and modify', () => {
  it('indents JSON that parses and cuts other text at 280', () => {
    expect(previewText('{"a":[1]}')).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(previewText('x'.repeat(300))).toBe('x'.repeat(280));
  });
  it.each([
    ['arrays', '['.repeat(200_000) + ']'.repeat(200_000)],
    ['objects', '{"a":'.repeat(200_000) + '1' + '}'.repeat(200_000)],
  ])('shows JSON nested past the stack (%s) cut, like text, rather than failing the panel', (_, deep) => {
    expect(previewText(deep)).toBe(deep.slice(0, 280));
    expect(modifyPrompt({ title: 't', payloadJson: deep })).toBe(`Revise proposal "t" with this context: ${deep.slice(0, 180)}`);
  });
  it('puts the first 180 characters of the payload preview behind the title', () => {
    const payload = JSON.stringify({ note: 'n'.repeat(400) });
    const p = modifyPrompt({ title: 'Profile dataset metadata: orders', payloadJson: payload });
    expect(p).toBe(`Revise proposal "Profile dataset metadata: orders" with this context: ${previewText(payload).slice(0, 180)}`);
    expect(p.endsWith('n'.repeat(10))).toBe(true);
  });
});

describe('a decision answer', () => {
  const now = 1_766_000_000_000;
  it.each([
    [
      'approval with a run and its status',
      { proposalId: 7, approvalStatus: 'approved', runId: 'run_op_7', runStatus: 'completed', auditLinked: true, auditMessage: 'Mapped agent run created and kicked off' },
      'approved',
      { proposalId: 7, runId: 'run_op_7', runStatus: 'completed', expiresAtMs: now + RUN_LINK_MS },
      'Audit linkage: proposal 7 -> run run_op_7 (completed)',
      ['Run started for proposal 7'],
      null,
    ],
    [
      'approval with a run but no status reads running',
      { proposalId: 8, approvalStatus: 'approved', runId: 'run_op_8', runStatus: null, auditLinked: true, auditMessage: null },
      'approved',
      { proposalId: 8, runId: 'run_op_8', runStatus: 'running', expiresAtMs: now + RUN_LINK_MS },
      'Audit linkage: proposal 8 -> run run_op_8 (running)',
      ['Run started for proposal 8'],
      null,
    ],
    [
      'approval with no mapped run toasts the audit message',
      { proposalId: 9, approvalStatus: 'approved', runId: null, runStatus: null, auditLinked: false, auditMessage: "No mapped run for proposal kind 'finops_stub'" },
      'approved',
      null,
      null,
      ["No mapped run for proposal kind 'finops_stub'"],
      null,
    ],
    [
      'rejection with an audit message',
      { proposalId: 3, approvalStatus: 'rejected', runId: '', auditLinked: false, auditMessage: 'kept for audit' },
      'rejected',
      null,
      null,
      ['kept for audit'],
      'Marked rejected',
    ],
    ['rejection with nothing', { proposalId: 3, approvalStatus: 'rejected', auditLinked: false }, 'rejected', null, null, [], 'Marked rejected'],
  ] as const)('%s', (_name, answer, status, link, activity, toasts, closing) => {
    const out = decisionOutcome(answer, status, now);
    expect(out.link).toEqual(link);
    expect(out.activity).toBe(activity);
    expect(out.toasts.map((t) => t.text)).toEqual(toasts);
    expect(out.closing?.text ?? null).toBe(closing);
  });
});

describe('run links', () => {
  afterEach(() => vi.useRealTimers());

  it('keeps one link per proposal, the newest', () => {
    const a: RunLink = { proposalId: 1, runId: 'r1', runStatus: 'running', expiresAtMs: 10 };
    const b: RunLink = { proposalId: 2, runId: 'r2', runStatus: 'completed', expiresAtMs: 20 };
    const links = withRunLink(withRunLink(withRunLink([], a), b), { ...a, runId: 'r1b', expiresAtMs: 30 });
    expect(runLinksLine(links)).toBe('proposal 2 -> r2 (completed) | proposal 1 -> r1b (running)');
  });

  it('drops each link on the first sweep after its 30 seconds, on a fake clock', () => {
    vi.useFakeTimers();
    const start = 1_766_000_000_000;
    vi.setSystemTime(start);
    let links: RunLink[] = [];
    const renders: RunLink[][] = [];
    const update = (next: (l: RunLink[]) => RunLink[]) => {
      const after = next(links);
      if (after !== links) renders.push(after);
      links = after;
    };
    links = withRunLink(links, decisionOutcome({ proposalId: 1, approvalStatus: 'approved', runId: 'r1' }, 'approved', start).link!);
    vi.setSystemTime(start + 10_000);
    links = withRunLink(links, decisionOutcome({ proposalId: 2, approvalStatus: 'approved', runId: 'r2' }, 'approved', start + 10_000).link!);
    vi.setSystemTime(start);
    const stop = startRunLinkSweep(update);

    vi.advanceTimersByTime(29_000);
    expect(links.map((l) => l.runId)).toEqual(['r1', 'r2']);
    expect(renders).toEqual([]);
    vi.advanceTimersByTime(1_000);
    expect(links.map((l) => l.runId)).toEqual(['r1', 'r2']);
    vi.advanceTimersByTime(1_000);
    expect(links.map((l) => l.runId)).toEqual(['r2']);
    vi.advanceTimersByTime(9_000);
    expect(links.map((l) => l.runId)).toEqual(['r2']);
    vi.advanceTimersByTime(1_000);
    expect(links.map((l) => l.runId)).toEqual([]);
    expect(renders).toHaveLength(2);

    stop();
    links = [{ proposalId: 3, runId: 'r3', runStatus: 'running', expiresAtMs: 0 }];
    vi.advanceTimersByTime(5_000);
    expect(links).toHaveLength(1);
  });
});
