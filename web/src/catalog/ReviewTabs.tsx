// The Mappings studio and the Quality scorecard: each drafts a document,
// has the core validate it, and queues it as a proposal for people to decide.
import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Chip, Typography } from '@mui/material';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import {
  DEFAULT_EVIDENCE,
  DEFAULT_RULE_PACK,
  finalizeAllowed,
  gateProposal,
  gateSpec,
  mappingProposal,
  mappingSpec,
  memoryFactArgs,
  type GateStatus,
  type MappingForm,
  type ProposalInput,
} from './catalogLogic';
import { EMPTY_MAPPING, GateStatusButtons, MappingFields } from './DatasetDetail';
import { EmptyState, ErrorText, Field, FieldRow, JsonBlock, Panel, useCatalogCall } from './widgets';
import { type CommandRequest, callOf } from '../lib/bridge';

interface ProposalSummary {
  proposalId: number | string;
  title: string;
  status: string;
}

function useProposals(kind: string) {
  const { call } = useCatalogCall();
  const [rows, setRows] = useState<ProposalSummary[]>([]);
  const load = useCallback(async () => {
    const r = await call<ProposalSummary[]>('list_unified_proposals', { filter: { kind, limit: 25 } });
    setRows(r.ok && Array.isArray(r.value) ? r.value : []);
  }, [call, kind]);
  useEffect(() => void load(), [load]);
  return { rows, reload: load };
}

function ProposalList(p: { title: string; subtitle: string; rows: ProposalSummary[]; emptyTitle: string; emptyText: string; testId: string }) {
  return (
    <Panel title={p.title} subtitle={p.subtitle} testId={p.testId}>
      {p.rows.length === 0 ? (
        <EmptyState title={p.emptyTitle} text={p.emptyText} />
      ) : (
        p.rows.map((r) => (
          <Box key={r.proposalId} sx={{ minWidth: 0 }}>
            <Typography variant="body2" sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
              {r.title}
            </Typography>
            <Typography variant="caption" sx={{ color: 'text.secondary' }}>
              #{r.proposalId} · {r.status}
            </Typography>
          </Box>
        ))
      )}
    </Panel>
  );
}

/** Validate, remember the validation as a workspace fact, and queue: the two tabs' shared actions. */
function useReviewActions(o: { validate: (docJson: string) => CommandRequest; topic: string; source: string; kind: string; reload(): void }) {
  const { call } = useCatalogCall();
  const workspaceId = useOptionalWorkspaceId();
  const [busy, setBusy] = useState<'validate' | 'queue' | null>(null);
  const [answer, setAnswer] = useState<{ ok: boolean; value: unknown } | null>(null);
  const validate = async (docJson: string, key: string) => {
    setBusy('validate');
    const r = await call(...callOf(o.validate(docJson)), o.kind);
    setBusy(null);
    if (!r.ok) return setAnswer({ ok: false, value: r.error });
    setAnswer({ ok: true, value: r.value });
    const context = { validatedAt: new Date().toISOString(), summary: r.value };
    call('upsert_workspace_memory_fact', memoryFactArgs(workspaceId, o.topic, key, 'validated', o.source, context)).then(
      (m) => !m.ok && console.warn('[catalog] validation fact not saved:', m.error),
    );
  };
  // A failed queueing shows the core's text where the answer goes; the list stays as it was.
  const queue = async (input: ProposalInput): Promise<boolean> => {
    setBusy('queue');
    const r = await call('enqueue_unified_proposal', { input }, o.kind);
    setBusy(null);
    if (!r.ok) {
      setAnswer({ ok: false, value: r.error });
      return false;
    }
    o.reload();
    return true;
  };
  const shown = answer && (answer.ok ? <JsonBlock value={answer.value} testId="validation-answer" /> : <ErrorText text={String(answer.value)} />);
  return { busy, validate, queue, shown };
}

export function MappingsTab() {
  const proposals = useProposals('mapping_spec');
  const actions = useReviewActions({ validate: (d) => ({ command: 'validate_mapping_spec', args: { mappingSpecJson: d } }), topic: 'mapping_validation', source: 'catalog.mapping_studio', kind: 'mapping_spec', reload: proposals.reload });
  const [step, setStep] = useState(1);
  const [form, setForm] = useState<MappingForm>({ ...EMPTY_MAPPING });
  const [queued, setQueued] = useState<unknown>(null);
  const set = (k: keyof MappingForm) => (e: React.ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value }));
  const spec = mappingSpec(form, 'studio');
  const ready = form.sourceId.trim() !== '' && form.targetId.trim() !== '' && actions.busy === null;
  const queue = async () => {
    const input = mappingProposal(form, Date.now(), 'studio');
    if (await actions.queue(input)) setQueued(JSON.parse(input.proposedJson));
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Panel title="Mapping Studio" subtitle="Author mapping plans with guided steps and queue them for review" testId="mapping-studio">
        <Box sx={{ display: 'flex', gap: 1 }} role="group" aria-label="Mapping steps">
          {[1, 2, 3, 4].map((n) => (
            <Chip key={n} label={`Step ${n}`} color={step === n ? 'primary' : 'default'} variant={step === n ? 'filled' : 'outlined'} onClick={() => setStep(n)} aria-pressed={step === n} />
          ))}
        </Box>
        {step <= 2 && <MappingFields form={form} set={set} quarantineLabel="Quarantine sink URI (optional)" only="ids" />}
        {(step === 2 || step === 3) && <MappingFields form={form} set={set} quarantineLabel="Quarantine sink URI (optional)" only="options" />}
        {step >= 3 && (
          <>
            <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
              <Button size="small" variant="outlined" disabled={!ready} onClick={() => void actions.validate(JSON.stringify(spec), form.sourceId.trim() || 'mapping_draft')}>
                Validate mapping
              </Button>
              <Button size="small" variant="contained" disabled={!ready} onClick={() => void queue()}>
                {actions.busy === 'queue' ? 'Queueing…' : 'Queue mapping plan'}
              </Button>
            </Box>
            {actions.shown}
            <Typography variant="overline" sx={{ color: 'text.secondary' }}>
              Current specification
            </Typography>
            <JsonBlock value={spec} testId="mapping-spec" />
          </>
        )}
        <Box sx={{ display: 'flex', gap: 1 }}>
          <Button size="small" disabled={step === 1} onClick={() => setStep((s) => s - 1)}>
            Back
          </Button>
          <Button size="small" disabled={step === 4} onClick={() => setStep((s) => s + 1)}>
            Next
          </Button>
        </Box>
      </Panel>
      <ProposalList
        title="Recent mapping proposals"
        subtitle="Track queue status and revision outcomes"
        rows={proposals.rows}
        emptyTitle="No mapping plans yet"
        emptyText="Queue a mapping plan above to start the review flow."
        testId="mapping-proposals"
      />
      {queued != null && (
        <Panel title="Queued specification">
          <JsonBlock value={queued} testId="queued-mapping" />
        </Panel>
      )}
    </Box>
  );
}

export function QualityTab() {
  const proposals = useProposals('dq_gate');
  const actions = useReviewActions({ validate: (d) => ({ command: 'validate_dq_gate_spec', args: { dqGateJson: d } }), topic: 'dq_validation', source: 'catalog.dq_scorecard', kind: 'dq_gate', reload: proposals.reload });
  const [form, setForm] = useState({ promotionId: '', rulePack: DEFAULT_RULE_PACK, evidence: DEFAULT_EVIDENCE, reason: '' });
  const [status, setStatus] = useState<GateStatus>('unknown');
  const set = (k: keyof typeof form) => (e: React.ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value }));
  const gate = { ...form, status };
  const allowed = finalizeAllowed(status, form.reason);
  const ready = form.promotionId.trim() !== '' && actions.busy === null;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Panel title="Quality scorecard" subtitle="Gate promotion readiness using evidence-backed quality checks" testId="quality-scorecard">
        <FieldRow>
          <Field label="Promotion id" value={form.promotionId} onChange={set('promotionId')} />
        </FieldRow>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
          <GateStatusButtons value={status} onChange={setStatus} />
          <Chip size="small" label={allowed ? 'Finalize ready' : 'Finalize blocked'} color={allowed ? 'success' : 'warning'} data-testid="finalize-badge" />
        </Box>
        <FieldRow>
          <Field label="Rule pack" value={form.rulePack} onChange={set('rulePack')} />
          <Field label="Evidence ids (comma separated)" value={form.evidence} onChange={set('evidence')} />
          <Field label="Override reason (required when fail)" value={form.reason} onChange={set('reason')} />
        </FieldRow>
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
          <Button size="small" variant="outlined" disabled={!ready} onClick={() => void actions.validate(JSON.stringify(gateSpec(gate)), form.promotionId.trim() || 'dq_draft')}>
            Validate quality gate
          </Button>
          <Button size="small" variant="contained" disabled={!ready} onClick={() => void actions.queue(gateProposal(gate, Date.now(), 'scorecard'))}>
            {actions.busy === 'queue' ? 'Queueing…' : 'Queue quality gate'}
          </Button>
        </Box>
        {actions.shown}
      </Panel>
      <ProposalList
        title="Quality gate history"
        subtitle="Recent quality gate proposals and decisions"
        rows={proposals.rows}
        emptyTitle="No quality gate proposals yet"
        emptyText="Queue a quality gate proposal to populate status history."
        testId="quality-history"
      />
    </Box>
  );
}
