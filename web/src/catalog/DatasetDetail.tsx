// One dataset: its assets, promotions and snapshots, and the review-gated
// actions on it (engine snapshots, provisioning, promotion and its gate,
// the mapping proposal).
import { useEffect, useMemo, useState } from 'react';
import { Box, Button, ButtonGroup, Chip, Divider, Typography } from '@mui/material';
import { Background, Controls, MiniMap, ReactFlow } from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { useAppearance } from '../lib/appearance/AppearanceProvider';
import { sinkText } from '../lib/engineNames';
import { useCommand } from '../lib/useCommand';
import {
  DEFAULT_EVIDENCE,
  DEFAULT_RULE_PACK,
  diffCounts,
  finalizeAllowed,
  finalizeInput,
  gateProposal,
  mappingProposal,
  promotionGraph,
  promotionInput,
  provisionInput,
  snapshotText,
  type CatalogDatasetRow,
  type EngineSnapshot,
  type GateStatus,
  type MappingForm,
} from './catalogLogic';
import { EmptyState, ErrorBlock, ErrorText, Field, FieldRow, JsonBlock, LoadingSkeleton, Panel, useCatalogCall } from './widgets';

export interface DatasetDetailAnswer {
  dataset: CatalogDatasetRow;
  assets: Array<{ asset_id: string; name: string; table_format?: string | null; sink_uri: string }>;
  promotions: Array<{ promotionId: string; fromZone: string; toZone: string; note?: string | null }>;
  snapshots: Array<{ id: number; snapshotId: string; committedAtMs?: number | null }>;
}

type Setter<T> = (k: keyof T) => (e: React.ChangeEvent<HTMLInputElement>) => void;
function useForm<T extends Record<string, string>>(initial: T): [T, Setter<T>, (f: Partial<T>) => void] {
  const [form, setForm] = useState(initial);
  const set: Setter<T> = (k) => (e) => setForm((f) => ({ ...f, [k]: e.target.value }));
  return [form, set, (f) => setForm((x) => ({ ...x, ...f }))];
}

function SubHead(p: { children: React.ReactNode }) {
  return (
    <Typography variant="subtitle2" component="h4" sx={{ mt: 1, fontWeight: 600 }}>
      {p.children}
    </Typography>
  );
}

function PromotionGraph(p: { promotions: DatasetDetailAnswer['promotions'] }) {
  const { mode } = useAppearance();
  const { nodes, edges } = useMemo(() => promotionGraph(p.promotions), [p.promotions]);
  if (nodes.length === 0) return <Typography variant="body2" sx={{ color: 'text.secondary' }}>No promotions to graph yet.</Typography>;
  return (
    <Box sx={{ height: 220, border: 1, borderColor: 'divider', borderRadius: 1 }} data-testid="promotion-graph">
      <ReactFlow nodes={nodes} edges={edges} fitView forceColorMode={mode === 'dark' ? 'dark' : 'light'} proOptions={{ hideAttribution: true }}>
        <Background />
        <Controls showInteractive={false} />
        <MiniMap pannable zoomable style={{ width: 120, height: 80 }} />
      </ReactFlow>
    </Box>
  );
}

function EngineSnapshots(p: { firstAssetId: string; resetKey: string }) {
  const { call, trace } = useCatalogCall();
  const [assetId, setAssetId] = useState(p.firstAssetId);
  const [list, setList] = useState<EngineSnapshot[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [diff, setDiff] = useState<unknown>(null);
  const [diffError, setDiffError] = useState<string | null>(null);
  const [busy, setBusy] = useState<'list' | 'diff' | null>(null);
  useEffect(() => {
    setAssetId(p.firstAssetId);
    setList(null);
    setListError(null);
    setDiff(null);
    setDiffError(null);
  }, [p.firstAssetId, p.resetKey]);
  const listSnapshots = async () => {
    setBusy('list');
    const id = assetId.trim();
    const r = await call<EngineSnapshot[]>('list_open_table_snapshots_published_asset', { assetId: id }, id);
    setBusy(null);
    if (!r.ok) {
      setListError(r.error);
      return trace('error', 'list_open_table_snapshots failed', r.error);
    }
    const rows = Array.isArray(r.value) ? r.value : [];
    setListError(null);
    setList(rows);
    trace('info', 'Catalog: listed engine snapshots', `${rows.length} for ${id}`);
  };
  const diffSnapshots = async () => {
    setBusy('diff');
    const r = await call('diff_open_table_snapshots_published_asset', { assetId: assetId.trim(), fromSnapshotId: from.trim(), toSnapshotId: to.trim() }, `${from.trim()} → ${to.trim()}`);
    setBusy(null);
    if (!r.ok) {
      setDiffError(r.error);
      setDiff(null);
      return trace('error', 'diff_open_table_snapshots failed', r.error);
    }
    setDiffError(null);
    setDiff(r.value);
    const c = diffCounts(r.value);
    trace('info', 'Catalog: snapshot diff', `${c.added}+ / ${c.removed}-`);
  };
  return (
    <>
      <SubHead>Engine snapshots (open table)</SubHead>
      <FieldRow>
        <Field label="Asset id" value={assetId} onChange={(e) => setAssetId(e.target.value)} />
      </FieldRow>
      <Box>
        <Button size="small" variant="outlined" disabled={busy !== null || assetId.trim() === ''} onClick={() => void listSnapshots()}>
          {busy === 'list' ? 'Loading…' : 'List engine snapshots'}
        </Button>
      </Box>
      {listError && <ErrorText text={listError} />}
      {list && (
        <Box component="ul" sx={{ m: 0, pl: 2.5 }} data-testid="engine-snapshots">
          {list.length === 0 ? <li>No snapshots.</li> : list.map((s) => <li key={s.snapshot_id}>{s.snapshot_id}</li>)}
        </Box>
      )}
      <FieldRow>
        <Field label="From snapshot" value={from} onChange={(e) => setFrom(e.target.value)} />
        <Field label="To snapshot" value={to} onChange={(e) => setTo(e.target.value)} />
      </FieldRow>
      <Box>
        <Button size="small" variant="outlined" disabled={busy !== null || !assetId.trim() || !from.trim() || !to.trim()} onClick={() => void diffSnapshots()}>
          {busy === 'diff' ? 'Diff…' : 'Diff'}
        </Button>
      </Box>
      {diffError && <ErrorText text={diffError} />}
      {diff != null && <JsonBlock value={diff} />}
    </>
  );
}

function Provisioning(p: { onApplied(): void }) {
  const { call, trace } = useCatalogCall();
  const [form, set] = useForm({ requestId: '', baseUri: 'file:///tmp/korvu_lake', datasetPrefix: 'demo_ds' });
  const { pending: busy, track } = useCommand();
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const run = () =>
    track(async () => {
      const input = provisionInput(form.requestId, form.baseUri, form.datasetPrefix);
      const r = await call('lake_provision', { input }, input.requestId);
      if (!r.ok) {
        trace('error', 'lake_provision failed', r.error);
        return setResult({ ok: false, text: r.error });
      }
      trace('info', 'lake_provision applied', input.requestId);
      setResult({ ok: true, text: 'lake_provision completed — catalog refreshed.' });
      p.onApplied();
    });
  return (
    <>
      <SubHead>Provision storage (review-gated)</SubHead>
      <FieldRow>
        <Field label="Request id" value={form.requestId} onChange={set('requestId')} />
        <Field label="Base URI" value={form.baseUri} onChange={set('baseUri')} />
        <Field label="Dataset prefix" value={form.datasetPrefix} onChange={set('datasetPrefix')} />
      </FieldRow>
      <Box>
        <Button size="small" variant="outlined" disabled={busy || form.requestId.trim() === ''} onClick={() => void run()}>
          {busy ? 'Provisioning…' : 'Run lake_provision'}
        </Button>
      </Box>
      {result && (result.ok ? <Typography variant="body2" sx={{ color: 'success.main' }}>{result.text}</Typography> : <ErrorText text={result.text} />)}
    </>
  );
}

export function GateStatusButtons(p: { value: GateStatus; onChange(s: GateStatus): void; labelledBy?: string }) {
  return (
    <ButtonGroup size="small" aria-label="DQ gate status">
      {(['pass', 'fail', 'unknown'] as const).map((s) => (
        <Button key={s} variant={p.value === s ? 'contained' : 'outlined'} aria-pressed={p.value === s} onClick={() => p.onChange(s)}>
          {s === 'pass' ? 'Pass' : s === 'fail' ? 'Fail' : 'Unknown'}
        </Button>
      ))}
    </ButtonGroup>
  );
}

function usePromotions(datasetId: string, onChanged: () => void) {
  const { call, trace } = useCatalogCall();
  const [promo, setPromo] = useForm({ promotionId: '', fromZone: 'bronze', toZone: 'silver', fromAssetId: '', toAssetId: '', note: '' });
  const [fin, setFin] = useForm({ requestId: '', promotionId: '', toAssetId: '', rulePack: DEFAULT_RULE_PACK, evidence: DEFAULT_EVIDENCE, reason: '' });
  const [status, setStatus] = useState<GateStatus>('unknown');
  const [busy, setBusy] = useState<'upsert' | 'queue' | 'finalize' | null>(null);
  const [message, setMessage] = useState<{ ok: false; text: string } | null>(null);
  const upsert = async () => {
    setBusy('upsert');
    const input = promotionInput(datasetId, promo);
    const r = await call('upsert_catalog_zone_promotion', { input }, input.promotionId);
    setBusy(null);
    if (!r.ok) {
      trace('error', 'upsert_catalog_zone_promotion failed', r.error);
      return setMessage({ ok: false, text: r.error });
    }
    trace('info', 'Zone promotion upserted', input.promotionId);
    setMessage(null);
    onChanged();
  };
  const queueGate = async () => {
    setBusy('queue');
    const gate = { promotionId: fin.promotionId, status, rulePack: fin.rulePack, evidence: fin.evidence, reason: fin.reason };
    const r = await call('enqueue_unified_proposal', { input: gateProposal(gate, Date.now(), 'detail') }, 'dq_gate');
    setBusy(null);
    if (!r.ok) {
      trace('error', 'dq_gate enqueue failed', r.error);
      return setMessage({ ok: false, text: r.error });
    }
    trace('info', 'dq_gate proposal queued', `promotion=${fin.promotionId.trim()} status=${status}`);
    setMessage(null);
  };
  const finalize = async () => {
    setBusy('finalize');
    const input = finalizeInput(fin.requestId, fin.promotionId, fin.toAssetId);
    const r = await call('finalize_zone_promotion', { input }, input.promotionId);
    setBusy(null);
    if (!r.ok) {
      trace('error', 'finalize_zone_promotion failed', r.error);
      return setMessage({ ok: false, text: r.error });
    }
    trace('info', 'finalize_zone_promotion applied', input.promotionId);
    setMessage(null);
    onChanged();
  };
  const canFinalize = fin.requestId.trim() !== '' && fin.promotionId.trim() !== '' && finalizeAllowed(status, fin.reason);
  return { promo, setPromo, fin, setFin, status, setStatus, busy, message, canFinalize, upsert, queueGate, finalize };
}

function Promotions(p: { datasetId: string; onChanged(): void }) {
  const { promo, setPromo, fin, setFin, status, setStatus, busy, message, canFinalize, upsert, queueGate, finalize } = usePromotions(p.datasetId, p.onChanged);
  return (
    <>
      <SubHead>Promotion wizard</SubHead>
      <FieldRow>
        <Field label="Promotion id" value={promo.promotionId} onChange={setPromo('promotionId')} />
        <Field label="From tier" value={promo.fromZone} onChange={setPromo('fromZone')} />
        <Field label="To tier" value={promo.toZone} onChange={setPromo('toZone')} />
        <Field label="From asset id (optional)" value={promo.fromAssetId} onChange={setPromo('fromAssetId')} />
        <Field label="To asset id (optional)" value={promo.toAssetId} onChange={setPromo('toAssetId')} />
        <Field label="Note (optional)" value={promo.note} onChange={setPromo('note')} />
      </FieldRow>
      <Box>
        <Button size="small" variant="outlined" disabled={busy !== null || promo.promotionId.trim() === ''} onClick={() => void upsert()}>
          {busy === 'upsert' ? 'Saving…' : 'Upsert promotion'}
        </Button>
      </Box>
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        Finalize (materialize promoted asset) — requires request id.
      </Typography>
      <FieldRow>
        <Field label="Finalize request id" value={fin.requestId} onChange={setFin('requestId')} />
        <Field label="Promotion id to finalize" value={fin.promotionId} onChange={setFin('promotionId')} />
        <Field label="To asset id override (optional)" value={fin.toAssetId} onChange={setFin('toAssetId')} />
      </FieldRow>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
        <Typography variant="body2">DQ gate status</Typography>
        <GateStatusButtons value={status} onChange={setStatus} />
      </Box>
      <FieldRow>
        <Field label="DQ rule pack" value={fin.rulePack} onChange={setFin('rulePack')} />
        <Field label="Evidence ids (comma separated)" value={fin.evidence} onChange={setFin('evidence')} />
        <Field label="Override reason (required when status is fail)" value={fin.reason} onChange={setFin('reason')} />
      </FieldRow>
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
        <Button size="small" variant="outlined" disabled={busy !== null || fin.promotionId.trim() === ''} onClick={() => void queueGate()}>
          {busy === 'queue' ? 'Queueing…' : 'Queue dq_gate proposal'}
        </Button>
        <Button size="small" variant="contained" disabled={busy !== null || !canFinalize} onClick={() => void finalize()}>
          {busy === 'finalize' ? 'Finalizing…' : 'Finalize promotion'}
        </Button>
      </Box>
      {message && <ErrorText text={message.text} />}
    </>
  );
}

export function MappingFields(p: { form: MappingForm; set: Setter<MappingForm>; placeholders?: { source: string; target: string }; quarantineLabel: string; only?: 'ids' | 'options' }) {
  const ids = (
    <>
      <Field label="Mapping id (optional)" value={p.form.mappingId} onChange={p.set('mappingId')} />
      <Field label="Source dataset id" placeholder={p.placeholders?.source} value={p.form.sourceId} onChange={p.set('sourceId')} />
      <Field label="Target dataset id" placeholder={p.placeholders?.target} value={p.form.targetId} onChange={p.set('targetId')} />
    </>
  );
  const options = (
    <>
      <Field label="Target layer" value={p.form.targetLayer} onChange={p.set('targetLayer')} />
      <Field label="Merge strategy" value={p.form.mergeStrategy} onChange={p.set('mergeStrategy')} />
      <Field label="Validation rule id" value={p.form.ruleId} onChange={p.set('ruleId')} />
      <Field label={p.quarantineLabel} value={p.form.quarantineUri} onChange={p.set('quarantineUri')} />
    </>
  );
  return (
    <FieldRow>
      {p.only !== 'options' && ids}
      {p.only !== 'ids' && options}
    </FieldRow>
  );
}

export const EMPTY_MAPPING: MappingForm = { mappingId: '', sourceId: '', targetId: '', targetLayer: 'silver', mergeStrategy: 'upsert', ruleId: 'not_null_primary_key', quarantineUri: '' };

function MappingProposal(p: { datasetId: string }) {
  const { call, trace } = useCatalogCall();
  const [form, set] = useForm<MappingForm & Record<string, string>>({ ...EMPTY_MAPPING });
  const { pending: busy, error, track } = useCommand();
  const [queued, setQueued] = useState<unknown>(null);
  const queue = () =>
    track(async () => {
      const input = mappingProposal(form, Date.now(), 'detail');
      const r = await call('enqueue_unified_proposal', { input }, 'mapping_spec');
      if (!r.ok) {
        trace('error', 'mapping_spec enqueue failed', r.error);
        throw r.error;
      }
      trace('info', 'mapping_spec proposal queued', input.title);
      setQueued(JSON.parse(input.proposedJson));
    });
  return (
    <>
      <SubHead>Source → target mapping (v1 proposal)</SubHead>
      <MappingFields
        form={form}
        set={set as Setter<MappingForm>}
        quarantineLabel="Quarantine storage location (optional)"
        placeholders={{ source: p.datasetId || 'bronze_orders', target: p.datasetId ? `${p.datasetId}_curated` : 'silver_orders' }}
      />
      <Box>
        <Button size="small" variant="outlined" disabled={busy || !form.sourceId.trim() || !form.targetId.trim()} onClick={() => void queue()}>
          {busy ? 'Queueing…' : 'Queue mapping_spec proposal'}
        </Button>
      </Box>
      {error && <ErrorText text={error} />}
      {queued != null && <JsonBlock value={queued} testId="queued-mapping" />}
    </>
  );
}

function DatasetRecords(p: Pick<DatasetDetailAnswer, 'assets' | 'promotions' | 'snapshots'>) {
  const { assets, promotions, snapshots } = p;
  return (
    <>
      <SubHead>Published assets ({assets.length})</SubHead>
      {assets.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>No published assets yet.</Typography>
      ) : (
        assets.map((a) => (
          <Box key={a.asset_id} sx={{ minWidth: 0 }}>
            <Typography variant="body2" sx={{ fontWeight: 600 }}>{a.name}</Typography>
            <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary', overflowWrap: 'anywhere' }}>
              {a.asset_id} · {a.table_format || 'unknown'}
            </Typography>
            <Typography variant="caption" sx={{ display: 'block', overflowWrap: 'anywhere' }}>{a.sink_uri}</Typography>
          </Box>
        ))
      )}
      <SubHead>Zone promotions ({promotions.length})</SubHead>
      {promotions.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>No promotions recorded.</Typography>
      ) : (
        promotions.map((pr) => (
          <Typography key={pr.promotionId} variant="body2">
            {pr.fromZone} → {pr.toZone}
            {pr.note ? ` · ${pr.note}` : ''}
          </Typography>
        ))
      )}
      <PromotionGraph promotions={promotions} />
      <SubHead>Snapshot metadata ({snapshots.length})</SubHead>
      {snapshots.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>No snapshot rows stored yet.</Typography>
      ) : (
        snapshots.map((s) => (
          <Typography key={s.id} variant="body2">
            {snapshotText(s.snapshotId, s.committedAtMs)}
          </Typography>
        ))
      )}
    </>
  );
}

export function DatasetDetail(p: {
  selectedId: string | null;
  detail: DatasetDetailAnswer | null;
  loading: boolean;
  error: string | null;
  onRetry(): void;
  onPromotionChanged(): void;
  onListChanged(): void;
}) {
  const body = () => {
    if (!p.selectedId) return <EmptyState title="Select a dataset" text="Pick a dataset on the left to inspect detail, assets, and lineage." />;
    if (p.loading && !p.detail) return <LoadingSkeleton label="Loading dataset detail…" />;
    if (p.error) return <ErrorBlock title="Detail failed" error={p.error} onRetry={p.onRetry} />;
    const d = p.detail;
    if (!d || !d.dataset) return <EmptyState title="Dataset not found" text="The dataset may have been removed." />;
    const ds = d.dataset;
    const assets = Array.isArray(d.assets) ? d.assets : [];
    const promotions = Array.isArray(d.promotions) ? d.promotions : [];
    const snapshots = Array.isArray(d.snapshots) ? d.snapshots : [];
    return (
      <>
        <Typography variant="h6" component="p" sx={{ overflowWrap: 'anywhere' }}>
          {ds.name}
        </Typography>
        <Box sx={{ display: 'flex', gap: 0.75, flexWrap: 'wrap' }}>
          <Chip size="small" label={`Layer: ${ds.layer}`} />
          {ds.openTableFormat && <Chip size="small" label={`Format: ${ds.openTableFormat}`} />}
          {ds.lastSnapshotId && <Chip size="small" label={`Last snapshot: ${ds.lastSnapshotId}`} />}
        </Box>
        <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
          Sink: <span title={ds.sinkUri}>{sinkText(ds.sinkUri)}</span>
        </Typography>
        <Divider />
        <DatasetRecords assets={assets} promotions={promotions} snapshots={snapshots} />
        <Divider />
        <EngineSnapshots firstAssetId={assets[0]?.asset_id ?? ''} resetKey={ds.datasetId} />
        <Divider />
        <Provisioning onApplied={p.onListChanged} />
        <Divider />
        <Promotions datasetId={ds.datasetId} onChanged={p.onPromotionChanged} />
        <Divider />
        <MappingProposal datasetId={ds.datasetId} />
      </>
    );
  };
  return (
    <Panel title="Dataset detail" subtitle="Assets, snapshots, promotions, and review actions" testId="dataset-detail">
      {body()}
    </Panel>
  );
}
