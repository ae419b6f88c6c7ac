// The inspector's column mapping of a transform step and the column lineage
// of a step.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, IconButton, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { confidence, datasetLabel, splitLineage, stepRef, transformExpr, type ColumnLineageRow } from './columnLineage';
import type { ColumnMapEntry } from './specModel';
import { completeRows, suggestedRows, type MappingRow } from './mapping';
import { DataTable, type DataColumn } from '../components/DataTable';

interface Contract {
  id: string;
  name: string;
  version: string;
}

export function MappingEditor(props: { initial: readonly ColumnMapEntry[]; sourceColumns?: readonly string[]; onChange(map: ColumnMapEntry[]): void }) {
  const sources = props.sourceColumns ?? [];
  // Rows live here while the step is selected, so a row whose second column is
  // not typed yet survives the pipeline spec's rewrite, which keeps only complete rows.
  const [rows, setRows] = useState<MappingRow[]>(() => props.initial.map((r) => ({ ...r })));
  const [contract, setContract] = useState('');
  const [report, setReport] = useState<{ ok: boolean; errors: string[]; warnings: string[] } | null>(null);
  const [unmappedOnly, setUnmappedOnly] = useState(false);

  const change = (next: MappingRow[]) => {
    setRows(next);
    props.onChange(completeRows(next));
  };
  const patch = (i: number, p: Partial<MappingRow>) => {
    const next = rows.map((r, j) => (j === i ? { ...r, ...p } : r));
    if (p.expr !== undefined && !p.expr.trim()) delete next[i].expr;
    change(next);
  };
  const autoMap = async () => {
    if (!contract) return setReport({ ok: false, errors: ['Pick a target contract first.'], warnings: [] });
    if (!sources.length) return setReport({ ok: false, errors: ['No source columns available to match against.'], warnings: [] });
    try {
      change(suggestedRows(await invoke<unknown>('mapping_suggest_columns', { sourceColumns: sources, targetContractId: contract })));
      setReport(null);
    } catch (e) {
      setReport({ ok: false, errors: [errorText(e)], warnings: [] });
    }
  };
  const validate = async () => {
    if (!contract) return setReport({ ok: false, errors: ['Pick a target contract to validate against.'], warnings: [] });
    try {
      const a = await invoke<{ ok: boolean; errors?: string[]; warnings?: string[] }>('mapping_validate', { targetContractId: contract, mapping: completeRows(rows) });
      setReport({ ok: a.ok, errors: a.errors ?? [], warnings: a.warnings ?? [] });
    } catch (e) {
      setReport({ ok: false, errors: [errorText(e)], warnings: [] });
    }
  };
  const shown = rows.map((r, i) => ({ r, i })).filter(({ r }) => !unmappedOnly || !r.src.trim());

  return (
    <Box data-testid="mapping-editor" sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gap: 1 }}>
      <ContractPicker value={contract} onChange={setContract} />
      <MappingToolbar
        sources={sources}
        contract={contract}
        count={rows.length}
        unmappedOnly={unmappedOnly}
        onAutoMap={() => void autoMap()}
        onValidate={() => void validate()}
        onUnmappedOnly={() => setUnmappedOnly(!unmappedOnly)}
      />
      {report && (
        <Alert severity={report.ok ? 'success' : 'error'}>
          {report.ok ? 'Mapping is valid.' : report.errors.join('; ')}
          {report.warnings.length ? ` Warnings: ${report.warnings.join('; ')}` : ''}
        </Alert>
      )}
      {shown.length ? (
        shown.map(({ r, i }) => (
          <MappingRowEditor key={i} row={r} sources={sources} onPatch={(p) => patch(i, p)} onRemove={() => change(rows.filter((_, j) => j !== i))} />
        ))
      ) : (
        <Typography variant="caption" color="text.secondary">
          {unmappedOnly
            ? 'All mappings are filled in. Toggle “Show only unmapped” to see everything.'
            : 'No mappings yet. Click “+ Add mapping” or “Auto-map” to get started.'}
        </Typography>
      )}
      <Button size="small" sx={{ justifySelf: 'start' }} onClick={() => change([...rows, { src: '', tgt: '' }])}>
        + Add mapping
      </Button>
    </Box>
  );
}

/** The target contract to map onto, from the semantic contracts the core lists. */
function ContractPicker(props: { value: string; onChange(id: string): void }) {
  const read = useCommand<Contract[]>();
  const contracts = read.value ?? [];
  const { run } = read;
  useEffect(() => void run('semantic_contract_list', { datasetId: null, limit: 500 }), [run]);
  return (
    <>
      {read.error && <Alert severity="error">{read.error}</Alert>}
      <TextField select size="small" label="Target contract" value={props.value} onChange={(e) => props.onChange(e.target.value)}>
        <MenuItem value="">— None —</MenuItem>
        {contracts.map((c) => (
          <MenuItem key={c.id} value={c.id}>
            {c.name} · v{c.version}
          </MenuItem>
        ))}
      </TextField>
    </>
  );
}

function MappingToolbar(props: {
  sources: readonly string[];
  contract: string;
  count: number;
  unmappedOnly: boolean;
  onAutoMap(): void;
  onValidate(): void;
  onUnmappedOnly(): void;
}) {
  const { sources } = props;
  return (
    <Stack direction="row" spacing={0.5} sx={{ flexWrap: 'wrap', rowGap: 0.5, alignItems: 'center' }}>
      <Tooltip title={sources.length ? 'Auto-map by name + type' : 'Provide source columns to enable auto-map'}>
        <span>
          <Button size="small" disabled={!props.contract || !sources.length} onClick={props.onAutoMap}>
            Auto-map
          </Button>
        </span>
      </Tooltip>
      <Button size="small" onClick={props.onValidate}>
        Validate
      </Button>
      <Button size="small" onClick={props.onUnmappedOnly}>
        {props.unmappedOnly ? 'Showing unmapped' : 'Show only unmapped'}
      </Button>
      <Chip size="small" label={`${props.count} ${props.count === 1 ? 'mapping' : 'mappings'}`} />
    </Stack>
  );
}

function MappingRowEditor(props: { row: MappingRow; sources: readonly string[]; onPatch(p: Partial<MappingRow>): void; onRemove(): void }) {
  const { row: r, sources } = props;
  return (
    <Stack direction="row" useFlexGap spacing={0.5} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1.5, pt: 0.5 }}>
      {sources.length ? (
        <TextField select size="small" label="Source column" value={r.src} onChange={(e) => props.onPatch({ src: e.target.value })} sx={{ minWidth: 120 }}>
          <MenuItem value="">—</MenuItem>
          {/* A stored column the sources no longer show stays pickable. */}
          {[...sources, ...(r.src && !sources.includes(r.src) ? [r.src] : [])].map((c) => (
            <MenuItem key={c} value={c}>
              {c}
            </MenuItem>
          ))}
        </TextField>
      ) : (
        <TextField size="small" label="Source column" placeholder="src_column" value={r.src} onChange={(e) => props.onPatch({ src: e.target.value })} />
      )}
      <TextField size="small" label="Target column" placeholder="target_column" value={r.tgt} onChange={(e) => props.onPatch({ tgt: e.target.value })} />
      <TextField size="small" label="Expression (optional)" placeholder="defaults to src" value={r.expr ?? ''} onChange={(e) => props.onPatch({ expr: e.target.value })} />
      <IconButton size="small" aria-label="Remove mapping" onClick={props.onRemove}>
        <X size={14} />
      </IconButton>
    </Stack>
  );
}

/** A step's column lineage edges, and re-extracting them from the current spec. */
function useStepLineage(pipelineId: string, stepId: string) {
  const [rows, setRows] = useState<ColumnLineageRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(async () => {
    setLoading(true);
    try {
      setRows((await invoke<ColumnLineageRow[]>('get_step_column_lineage', { pipelineId, stepId, limit: 500 })) ?? []);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, [pipelineId, stepId]);
  useEffect(() => void load(), [load]);
  const reextract = async () => {
    setRefreshing(true);
    try {
      await invoke('refresh_pipeline_lineage', { pipelineId });
      await load();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRefreshing(false);
    }
  };
  return { rows, loading, refreshing, error, reextract };
}

export function ColumnLineagePanel(props: { pipelineId: string; stepId: string }) {
  const { rows, loading, refreshing, error, reextract } = useStepLineage(props.pipelineId, props.stepId);
  const ref = stepRef(props.pipelineId, props.stepId);
  const { upstream, downstream } = splitLineage(rows, ref);
  return (
    <Box data-testid="column-lineage" sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gap: 1 }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
        <Typography variant="caption" sx={{ flex: 1 }}>
          {upstream.length} upstream · {downstream.length} downstream edges{loading ? ' · loading…' : ''}
        </Typography>
        <Tooltip title="Re-extract lineage from the current spec">
          <span>
            <Button size="small" disabled={refreshing} onClick={() => void reextract()}>
              {refreshing ? 'Refreshing…' : 'Re-extract'}
            </Button>
          </span>
        </Tooltip>
      </Stack>
      {error && <Alert severity="error">{error}</Alert>}
      {!rows.length ? (
        <Typography variant="caption" color="text.secondary">
          No lineage recorded for this step yet. Save the pipeline spec or click "Re-extract" to generate edges.
        </Typography>
      ) : (
        <>
          <LineageTable title="Upstream → this step" list={upstream} />
          <LineageTable title="This step → downstream" list={downstream} />
        </>
      )}
    </Box>
  );
}

// A column's name over the dataset it belongs to.
function ColumnOf({ column, dataset }: { column: string; dataset: string | null | undefined }) {
  return (
    <>
      {column}
      <Typography variant="caption" component="div" color="text.secondary">
        {datasetLabel(dataset)}
      </Typography>
    </>
  );
}

const CONFIDENCE_COLOR = { success: 'success.main', warning: 'warning.main' } as const;
const LINEAGE_COLUMNS: DataColumn<ColumnLineageRow>[] = [
  {
    key: 'source',
    header: 'Source',
    cell: (r) => <ColumnOf column={r.upstream_column ?? '—'} dataset={r.upstream_dataset_id} />,
  },
  {
    key: 'target',
    header: '→ Target',
    cell: (r) => <ColumnOf column={r.column_name} dataset={r.dataset_id} />,
  },
  {
    key: 'transform',
    header: 'Transform',
    cell: (r) => (
      <>
        {r.transform_kind || '—'}
        <Typography variant="caption" component="div" sx={{ fontFamily: 'monospace' }}>
          {transformExpr(r)}
        </Typography>
      </>
    ),
  },
  {
    key: 'confidence',
    header: 'Confidence',
    cell: (r) => confidence(r)?.text ?? '—',
    cellSx: (r) => {
      const tone = confidence(r)?.tone;
      return { color: tone === 'success' || tone === 'warning' ? CONFIDENCE_COLOR[tone] : undefined };
    },
  },
];

function LineageTable({ title, list }: { title: string; list: ColumnLineageRow[] }) {
  return (
    <Box>
      <Typography variant="caption" sx={{ fontWeight: 600 }}>
        {title}
      </Typography>
      <DataTable columns={LINEAGE_COLUMNS} rows={list} rowKey={(_, i) => i} />
    </Box>
  );
}
