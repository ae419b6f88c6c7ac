import { describe, expect, it } from 'vitest';
import { approveInput, clampSelection, draftedFix, generators, queueKey, rejectInput, wranglePatch, type ProposalEnvelope } from './decisionsLogic';

const NOW = 1_700_000_000_000;
const cost = (rows: number, bytes: number, usd_proxy: number, seconds_estimate: number) => JSON.stringify({ rows, bytes, usd_proxy, seconds_estimate });

describe('the seven envelopes', () => {
  const goal = '  Apply SCD2 on customer_dim using customer_id as business key, keeping history  ';
  it.each<[string, ProposalEnvelope, Partial<ProposalEnvelope>]>([
    [
      'suggest fix',
      generators.suggestFix(NOW, 'ds1', 'rename', 'email', 'mail'),
      {
        kind: 'sql_patch',
        title: 'Wrangle: rename → email',
        riskTier: 'medium',
        priority: 70,
        sourceTool: 'workspace.ui',
        beforeJson: '{"datasetId":"ds1"}',
        proposedJson: '{"datasetId":"ds1","patch":{"reshapes":[{"op":"rename","column":"email","new_name":"mail"}]}}',
        afterPreviewJson: '{"promotedIfApproved":true,"visibleDiff":true}',
        costPreviewJson: cost(5000, 1000000, 0.04, 8),
      },
    ],
    [
      'director masking',
      generators.proposeMasking(NOW, 'ds1', 'email', 'hash_sha256'),
      {
        kind: 'governance_rule',
        title: 'PII masking: email → hash_sha256',
        riskTier: 'high',
        priority: 90,
        beforeJson: '{"datasetId":"ds1","sampleSensitiveColumns":8}',
        proposedJson: '{"datasetId":"ds1","maskingRules":[{"column":"email","rule":"hash_sha256"}]}',
        afterPreviewJson: '{"sampleSensitiveColumns":2,"silentApply":false}',
        costPreviewJson: cost(2500, 500000, 0.03, 5),
      },
    ],
    [
      'template, goal as typed',
      generators.submitTemplate(NOW, goal),
      {
        kind: 'execute_compute',
        title: `Pipeline template: ${goal.slice(0, 50)}`,
        riskTier: 'high',
        priority: 90,
        beforeJson: '{"template":null}',
        proposedJson: JSON.stringify({ templateGoal: goal, template: 'scd2', mode: 'proposal_only' }),
        afterPreviewJson: '{"materializedIfApproved":true}',
        costPreviewJson: cost(120000, 42000000, 0.27, 65),
      },
    ],
    [
      'self-heal',
      generators.selfHeal(NOW),
      {
        kind: 'pipeline_node',
        title: 'Self-healing proposal (schema mismatch)',
        riskTier: 'high',
        beforeJson: '{"status":"failed"}',
        proposedJson: '{"recoverActions":["retry","quarantine","backfill"],"failureClass":"schema_mismatch"}',
        afterPreviewJson: '{"statusIfApproved":"recovered_if_approved"}',
        costPreviewJson: cost(25000, 9000000, 0.09, 35),
      },
    ],
    [
      'SQL goal, trimmed',
      generators.sqlGoal(NOW, goal),
      {
        kind: 'sql_patch',
        title: `SQL goal: ${goal.trim().slice(0, 60)}`,
        riskTier: 'medium',
        priority: 70,
        sourceTool: 'workspace.ui.sql_analyst',
        beforeJson: '{}',
        proposedJson: JSON.stringify({ goal: goal.trim(), mode: 'proposal_only' }),
        afterPreviewJson: '{}',
        costPreviewJson: cost(0, 0, 0, 0),
      },
    ],
    [
      'profile',
      generators.profile(NOW, 'ds9'),
      {
        kind: 'execute_compute',
        title: 'Profile dataset ds9',
        riskTier: 'medium',
        priority: 70,
        sourceTool: 'workspace.ui.profiler',
        beforeJson: '{"datasetId":"ds9"}',
        proposedJson: '{"datasetId":"ds9","kind":"profile","goal":"Profile dataset ds9: row count, null rates, type distribution, top values"}',
        afterPreviewJson: '{}',
      },
    ],
    [
      'guardian masking',
      generators.guardianMasking(NOW, 'ds1', 'phone', 'redact'),
      { kind: 'governance_rule', title: 'PII masking: phone → redact', riskTier: 'high', priority: 90, beforeJson: '{"datasetId":"ds1"}', sourceTool: 'workspace.ui' },
    ],
  ])('%s', (_name, env, expected) => {
    expect(env).toMatchObject({ ...expected, requestId: `ui:${env.kind}:${NOW}`, owner: 'ui', criticReasonsJson: '[]' });
    // Every JSON field goes as JSON text.
    for (const k of ['beforeJson', 'proposedJson', 'afterPreviewJson', 'costPreviewJson'] as const) expect(() => JSON.parse(env[k])).not.toThrow();
  });
});

describe('wrangle patches', () => {
  it.each<[Parameters<typeof wranglePatch>, unknown]>([
    [['cast', 'ts', ''], { casts: [{ column: 'ts', to_type: 'STRING' }] }],
    [['cast', 'ts', 'DATE'], { casts: [{ column: 'ts', to_type: 'DATE' }] }],
    [['rename', 'a', ''], { reshapes: [{ op: 'rename', column: 'a', new_name: '' }] }],
    [['drop', 'a', 'ignored'], { reshapes: [{ op: 'drop', column: 'a' }] }],
    [['fill_nulls', 'a', '0'], { reshapes: [{ op: 'fill_nulls', column: 'a', fill_value: '0' }] }],
  ])('%j', (args, patch) => {
    expect(wranglePatch(...args)).toEqual(patch);
  });
});

describe('a drafted fix', () => {
  it.each<[string, ReturnType<typeof draftedFix>]>([
    ['{"reshapes":[{"op":"drop","column":"legacy_flag"}]}', { action: 'drop', column: 'legacy_flag', value: '' }],
    ['{"casts":[{"column":"posted_at","to_type":"TIMESTAMP"}],"reshapes":[{"op":"drop","column":"x"}]}', { action: 'cast', column: 'posted_at', value: 'TIMESTAMP' }],
    ['{"casts":[],"reshapes":[{"op":"fill_nulls","column":"country","fill_value":0}]}', { action: 'fill_nulls', column: 'country', value: '0' }],
    ['{"reshapes":[{"column":"a","new_name":"b"}]}', { action: 'rename', column: 'a', value: 'b' }],
    ['not json', null],
    ['{"casts":[],"reshapes":[]}', null],
  ])('%s', (text, fix) => {
    expect(draftedFix(text)).toEqual(fix);
  });
});

describe('the selection', () => {
  it.each<[number, number, number]>([
    [2, 3, 2],
    [2, 2, 1],
    [5, 0, 0],
    [0, 1, 0],
  ])('index %i in a list of %i is %i', (i, n, out) => {
    expect(clampSelection(i, n)).toBe(out);
  });
});

describe('queue keys', () => {
  const el = (tagName: string, withinRole?: string) =>
    ({ tagName, closest: (sel: string) => (withinRole && sel.includes(`[role="${withinRole}"]`) ? {} : null) }) as unknown as EventTarget;
  it.each<[string, EventTarget | null, string | null]>([
    ['j', el('DIV'), 'next'],
    ['k', el('BODY'), 'prev'],
    ['d', null, 'diff'],
    ['a', el('BUTTON'), 'approve'],
    ['r', el('DIV'), 'reject'],
    ['a', el('INPUT'), null],
    ['r', el('TEXTAREA'), null],
    ['j', el('input'), null],
    ['x', el('DIV'), null],
    ['a', el('LI', 'listbox'), null],
    ['d', el('LI', 'menu'), null],
    ['a', el('BUTTON', 'dialog'), null],
    ['j', el('DIV', 'dialog'), null],
    ['A', el('DIV'), null],
  ])('%s on %o', (key, target, action) => {
    expect(queueKey(key, target)).toBe(action);
  });
});

describe('rejections', () => {
  const p = { proposalId: 7, kind: 'sql_patch', title: 't', status: 'pending' };
  it.each<['ui' | 'keyboard', string, string]>([
    ['ui', '', 'Rejected'],
    ['keyboard', '', 'Rejected from keyboard'],
    ['keyboard', 'too costly', 'too costly'],
  ])('%s with reason %j', (by, reason, sent) => {
    expect(rejectInput(p, by, 'risk', reason).input).toEqual({ proposalId: 7, status: 'rejected', decidedBy: by, rejectionCategory: 'risk', rejectionReasonText: sent });
  });
  it('names the revision shown, and sends none when none is shown', () => {
    expect(JSON.parse(JSON.stringify(rejectInput(p, 'ui', 'risk', 'no', 3))).input.revisionIndex).toBe(3);
    expect(JSON.parse(JSON.stringify(approveInput(p, 'keyboard', 2))).input).toEqual({ proposalId: 7, status: 'approved', decidedBy: 'keyboard', revisionIndex: 2 });
    expect('revisionIndex' in JSON.parse(JSON.stringify(approveInput(p, 'ui'))).input).toBe(false);
  });
});
