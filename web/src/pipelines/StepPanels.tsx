// The step palette and the step inspector beside the canvas.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Accordion, AccordionDetails, AccordionSummary, Alert, Box, Button, Chip, IconButton, List, ListItemButton, ListItemText, MenuItem, Paper, TextField, Tooltip, Typography } from '@mui/material';
import { ChevronDown, RefreshCw, X } from 'lucide-react';
import { ColumnLineagePanel, MappingEditor } from './StepMapping';
import { invoke, errorText } from '../lib/bridge';
import { PALETTE_MIME } from './PipelineCanvas';
import { proposalCards, proposeArgs, transformInputs, type ProposalCard } from './palette';
import { EDITABLE_KINDS, parseSpec, previewSql, publishNodeFor, sourceNodeFor, STEP_TEMPLATES, stepKind, type CatalogDataset, type SpecNode } from './specModel';

type Insert = (partial: Omit<SpecNode, 'id'>, idHint: string) => void;

const SOURCE_LAYERS = ['bronze', 'silver', 'gold'];
const TARGET_LAYERS = ['silver', 'gold', 'reporting'];

type PaletteTab = 'sources' | 'transforms' | 'targets';

/**
 * The palette's state, held by the workspace: the pane frame remounts its
 * panes when the inspector opens or closes, and neither the open tab nor the
 * model's proposals may be lost (or asked for again) on that.
 */
export function usePaletteState(specText: string, runTargetKind: string | null | undefined) {
  const [tab, setTab] = useState<PaletteTab>('sources');
  const [q, setQ] = useState('');
  const [more, setMore] = useState(false);
  const [hint, setHint] = useState('');
  const [cards, setCards] = useState<ProposalCard[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [waiting, setWaiting] = useState(false);
  const inputs = transformInputs(specText);
  const inputsKey = inputs ? JSON.stringify(inputs) : '';
  const asked = useRef(false);
  const latest = useRef({ inputs, kind: runTargetKind });
  latest.current = { inputs, kind: runTargetKind };
  const ask = useCallback(async (userHint: string | null) => {
    const { inputs: now, kind } = latest.current;
    if (!now) return;
    setWaiting(true);
    setError(null);
    try {
      setCards(proposalCards(await invoke<unknown>('propose_transforms', proposeArgs(now, userHint, kind))));
    } catch (e) {
      setError(errorText(e));
      setCards(null);
    } finally {
      setWaiting(false);
    }
  }, []);
  // Proposals cost a model call: they come once, when the pipeline first has a
  // source and a target, and again only when the user asks.
  useEffect(() => {
    if (!inputsKey || asked.current) return;
    asked.current = true;
    void ask(null);
  }, [inputsKey, ask]);
  const remove = (key: number) => setCards((list) => list?.filter((x) => x.key !== key) ?? null);
  return { tab, setTab, q, setQ, more, setMore, hint, setHint, cards, error, waiting, enabled: !!inputs, ask, remove };
}
export type PaletteState = ReturnType<typeof usePaletteState>;

export function StepPalette(props: { datasets: readonly CatalogDataset[]; state: PaletteState; onInsert: Insert; onClose(): void; onRefresh(): void }) {
  const { tab, setTab, q, setQ, more, setMore } = props.state;
  const needle = q.toLowerCase();
  const match = (d: CatalogDataset) => [d.name, d.datasetId, d.layer ?? ''].some((s) => s.toLowerCase().includes(needle));
  const listed = props.datasets.filter((d) => (tab === 'targets' ? TARGET_LAYERS : SOURCE_LAYERS).includes((d.layer ?? '').toLowerCase()) && match(d));
  const item = (d: CatalogDataset) => {
    if (tab === 'targets') return publishNodeFor(d);
    const { id, ...node } = sourceNodeFor(d);
    return { idHint: id, node };
  };
  return (
    <Box sx={{ p: 1, height: '100%', overflow: 'auto' }} data-testid="step-palette">
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          + Add nodes
        </Typography>
        <IconButton size="small" aria-label="Close palette" onClick={props.onClose}>
          <X size={16} />
        </IconButton>
      </Box>
      <TextField size="small" fullWidth placeholder="Search sources, transforms, targets…" value={q} onChange={(e) => setQ(e.target.value)} sx={{ my: 1 }} />
      <Box role="tablist" aria-label="Palette sections" sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
        {(
          [
            ['sources', 'Sources'],
            ['transforms', 'Transforms'],
            ['targets', 'Targets'],
          ] as const
        ).map(([id, label]) => (
          <Chip key={id} role="tab" aria-selected={tab === id} size="small" label={label} color={tab === id ? 'primary' : 'default'} variant={tab === id ? 'filled' : 'outlined'} onClick={() => setTab(id)} />
        ))}
      </Box>
      {tab === 'transforms' ? (
        <ProposedTransforms state={props.state} onInsert={props.onInsert} />
      ) : listed.length ? (
        <List dense>
          {listed.map((d) => {
            const it = item(d);
            return (
              <ListItemButton
                key={d.datasetId}
                draggable
                onDragStart={(e) => e.dataTransfer.setData(PALETTE_MIME, JSON.stringify({ partial: it.node, idHint: it.idHint }))}
                onClick={() => props.onInsert(it.node, it.idHint)}
              >
                <ListItemText primary={d.name || d.datasetId} secondary={d.datasetId} slotProps={{ primary: { noWrap: true }, secondary: { noWrap: true } }} />
                <Chip size="small" label={d.layer || '—'} />
              </ListItemButton>
            );
          })}
        </List>
      ) : tab === 'sources' ? (
        <Box sx={{ my: 1 }}>
          <Typography variant="body2">No catalog datasets yet</Typography>
          <Typography variant="caption" color="text.secondary" component="div">
            Register a dataset in Connect to promote it to the bronze / silver / gold layer, then drag it here.
          </Typography>
          <Button size="small" onClick={props.onRefresh}>
            Refresh
          </Button>
        </Box>
      ) : (
        <Box sx={{ my: 1 }}>
          <Typography variant="body2">No silver / gold datasets yet</Typography>
          <Typography variant="caption" color="text.secondary">
            Register a curated dataset in Connect to publish into it.
          </Typography>
        </Box>
      )}
      <Button size="small" onClick={() => setMore(!more)}>
        {more ? '▾' : '▸'} More transforms
      </Button>
      {more && <MoreTransforms onInsert={props.onInsert} />}
    </Box>
  );
}

// The step templates behind the palette's "More transforms".
function MoreTransforms({ onInsert }: { onInsert: Insert }) {
  return (
    <List dense>
      {STEP_TEMPLATES.map((t) => (
        <ListItemButton
          key={t.key}
          draggable
          onDragStart={(e) => e.dataTransfer.setData(PALETTE_MIME, JSON.stringify({ partial: t.node, idHint: t.key }))}
          onClick={() => onInsert(t.node, t.key)}
        >
          <ListItemText primary={t.title} secondary={t.description} />
        </ListItemButton>
      ))}
    </List>
  );
}

function ProposedTransforms(props: { state: PaletteState; onInsert: Insert }) {
  const { hint, setHint, cards, error, waiting, ask, enabled: inputs } = props.state;
  const submit = () => {
    const text = hint.trim();
    if (!text || !inputs || waiting) return;
    setHint('');
    void ask(text);
  };
  return (
    <Box sx={{ my: 1, display: 'grid', gap: 1 }} data-testid="proposed-transforms">
      <TransformPrompt hint={hint} setHint={setHint} inputs={inputs} waiting={waiting} onSubmit={submit} onRegenerate={() => void ask(null)} />
      {!inputs ? (
        <Typography variant="body2" color="text.secondary">
          Add at least one source and a target to see AI-proposed transforms.
        </Typography>
      ) : (
        <>
          <Typography variant="caption" color="text.secondary">
            Proposed transforms
          </Typography>
          {waiting ? (
            <Typography variant="body2">Analysing schemas…</Typography>
          ) : error ? (
            <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>
              {error}
            </Alert>
          ) : cards && !cards.length ? (
            <Typography variant="body2" color="text.secondary">
              No proposals — the schemas look compatible, or the model didn't suggest anything.
            </Typography>
          ) : (
            cards?.map((c) => (
              <ProposalCardView
                key={c.key}
                card={c}
                onAdd={() => {
                  props.onInsert(c.partial, c.idHint);
                  props.state.remove(c.key);
                }}
              />
            ))
          )}
        </>
      )}
    </Box>
  );
}

function TransformPrompt(props: { hint: string; setHint(v: string): void; inputs: boolean; waiting: boolean; onSubmit(): void; onRegenerate(): void }) {
  const { hint, setHint, inputs, waiting } = props;
  return (
    <>
      {/* The palette is narrow: the prompt sits above a full-width field, the buttons below it. */}
      <Typography variant="caption" component="label" htmlFor="palette-transform-hint" sx={{ fontWeight: 600 }}>
        Describe a transform
      </Typography>
      <TextField
        id="palette-transform-hint"
        size="small"
        fullWidth
        multiline
        maxRows={4}
        disabled={!inputs}
        placeholder={inputs ? 'e.g. "join with customers and dedupe by email"' : 'Drop a source and a target first to enable this'}
        value={hint}
        onChange={(e) => setHint(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && !e.shiftKey && (e.preventDefault(), props.onSubmit())}
      />
      <Box sx={{ display: 'flex', gap: 0.5, alignItems: 'center' }}>
        <Button size="small" disabled={!inputs || !hint.trim() || waiting} onClick={props.onSubmit}>
          Generate
        </Button>
        <Tooltip title="Regenerate proposals based on source/target schema">
          <span>
            <IconButton size="small" aria-label="Regenerate proposals based on source/target schema" disabled={!inputs || waiting} onClick={props.onRegenerate}>
              <RefreshCw size={14} />
            </IconButton>
          </span>
        </Tooltip>
      </Box>
    </>
  );
}

function ProposalCardView({ card: c, onAdd }: { card: ProposalCard; onAdd(): void }) {
  return (
    <Paper variant="outlined" sx={{ p: 1, display: 'grid', gap: 0.5 }} data-testid="proposal-card">
      <Box sx={{ display: 'flex', gap: 0.5, alignItems: 'center', minWidth: 0 }}>
        <Chip size="small" color={stepKind(c.kind).colour} label={stepKind(c.kind).label.slice(0, 1)} />
        <Typography variant="body2" sx={{ fontWeight: 600, flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>
          {c.title}
        </Typography>
        {c.confidence && <Chip size="small" color={c.tone} label={c.confidence} />}
      </Box>
      {c.rationale && (
        <Typography variant="caption" sx={{ overflowWrap: 'anywhere' }}>
          {c.rationale}
        </Typography>
      )}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
        <Chip size="small" variant="outlined" label={c.kind} />
        <Box sx={{ flex: 1 }} />
        <Button size="small" onClick={onAdd}>
          Add to canvas
        </Button>
      </Box>
    </Paper>
  );
}

function why(n: SpecNode): string {
  const sink = n.sink_uri ? ` into \`${n.sink_uri}\`` : '';
  switch (n.kind.toLowerCase()) {
    case 'sql':
      return `Runs SQL${sink || (n.output_kind ? ` (${n.output_kind})` : '')}.`;
    case 'python':
      return 'Runs a PySpark snippet — only executes on Spark-based RunTargets (AWS Glue, AWS EMR Serverless, GCP Dataproc).';
    case 'dq':
      return 'Runs data-quality checks against the upstream output.';
    case 'scd':
      return `Applies an SCD merge using template \`${n.scd_template_id || '—'}\`${sink}.`;
    case 'noop':
      return 'Marker step — no execution.';
    case 'publish':
      return `Publishes the upstream output${sink}.`;
    default:
      return stepKind(n.kind).description;
  }
}

type Preview = { columns: string[]; rows: unknown[][] };

export function StepInspector(props: {
  specText: string;
  nodeId: string;
  pipelineId: string;
  /** Columns the step's mapping can read from, where the workspace knows them. */
  sourceColumns?: readonly string[];
  onUpdate(patch: Partial<SpecNode>): void;
  estimate?: React.ReactNode;
}) {
  const [preview, setPreview] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const parsed = parseSpec(props.specText);
  const node = parsed.ok ? parsed.spec.nodes.find((n) => n.id === props.nodeId) : undefined;
  if (!node) return <Alert severity="info">That step isn't in the spec anymore — it may have been renamed or removed.</Alert>;
  const kind = node.kind.toLowerCase();
  const isSql = kind === 'sql';
  const runPreview = async () => {
    setLoading(true);
    setError(null);
    try {
      const a = await invoke<{ columns?: unknown[]; rows?: unknown[][] }>('execute_query', { sql: previewSql(node.sql ?? '') });
      const columns = (a?.columns ?? []).map((c) => (c && typeof c === 'object' ? String((c as { name?: unknown }).name) : String(c)));
      setPreview({ columns, rows: (a?.rows ?? []).slice(0, 100) });
    } catch (e) {
      setError(errorText(e));
      setPreview(null);
    } finally {
      setLoading(false);
    }
  };
  return (
    <Box data-testid="step-inspector" sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gap: 1.5 }}>
      <StepHeading node={node} />
      <Box>
        <Typography variant="caption" color="text.secondary">
          Why this step
        </Typography>
        <Typography variant="body2" sx={{ fontStyle: node._rationale ? 'normal' : 'italic' }}>
          {node._rationale ?? why(node)}
        </Typography>
      </Box>
      <TextField select size="small" label="Step type" helperText="What this step does." value={EDITABLE_KINDS.includes(kind as never) ? kind : ''} onChange={(e) => props.onUpdate({ kind: e.target.value })}>
        {EDITABLE_KINDS.map((k) => (
          <MenuItem key={k} value={k}>
            {stepKind(k).label}
          </MenuItem>
        ))}
      </TextField>
      <StepCode node={node} kind={kind} onUpdate={props.onUpdate} />
      <Box>
        <Button size="small" variant="outlined" disabled={!isSql || !node.sql?.trim() || loading} onClick={() => void runPreview()}>
          {loading ? 'Loading…' : 'Preview 100 rows'}
        </Button>
        <Typography variant="caption" component="div" color="text.secondary">
          {isSql
            ? node.sql?.trim()
              ? ''
              : 'Add some SQL to enable preview.'
            : kind === 'python'
              ? "Python steps can't be previewed locally — see the compiled script for the final PySpark source."
              : 'Preview is available for SQL steps.'}
        </Typography>
        {error && <Alert severity="error">{error}</Alert>}
        {preview && (
          <Box data-testid="step-preview" sx={{ overflow: 'auto', maxHeight: 260, mt: 1 }}>
            {preview.rows.length ? (
              <PreviewTable preview={preview} />
            ) : (
              <Typography variant="body2">No rows returned.</Typography>
            )}
          </Box>
        )}
      </Box>
      <OutputSettings node={node} warehouse={parsed.ok && !!parsed.spec.targetLayer?.includes('warehouse')} onUpdate={props.onUpdate} />
      <StepExtras node={node} kind={kind} pipelineId={props.pipelineId} sourceColumns={props.sourceColumns} onUpdate={props.onUpdate} />
      {props.estimate}
    </Box>
  );
}

function StepHeading({ node }: { node: SpecNode }) {
  return (
    <Box sx={{ display: 'flex', gap: 0.5, alignItems: 'center', flexWrap: 'wrap' }}>
      <Typography variant="subtitle2" sx={{ overflowWrap: 'anywhere' }}>
        {node.id}
      </Typography>
      <Chip size="small" color={stepKind(node.kind).colour} label={stepKind(node.kind).label} />
      {node.output_kind && <Chip size="small" variant="outlined" label={node.output_kind} />}
    </Box>
  );
}

// The step's code: PySpark for a python step, SQL for the rest.
function StepCode({ node, kind, onUpdate }: { node: SpecNode; kind: string; onUpdate(patch: Partial<SpecNode>): void }) {
  const isSql = kind === 'sql';
  return kind === 'python' ? (
    <TextField
      label="Python (PySpark)"
      multiline
      minRows={8}
      value={node.python ?? ''}
      onChange={(e) => onUpdate({ python: e.target.value })}
      slotProps={{ htmlInput: { spellCheck: false, style: { fontFamily: 'monospace' } } }}
      helperText={'Contract: upstream step ids are Spark temp views (spark.table("<id>")); assign the final DataFrame to a variable named `result`. Only runs on Spark RunTargets (Glue / EMR Serverless / Dataproc).'}
    />
  ) : (
    <TextField
      label="SQL"
      multiline
      minRows={4}
      value={node.sql ?? ''}
      onChange={(e) => onUpdate({ sql: e.target.value })}
      slotProps={{ htmlInput: { spellCheck: false, style: { fontFamily: 'monospace' } } }}
      helperText={isSql ? "We'll wrap with LIMIT 100 when you click Preview." : 'SQL is only used for SQL-kind steps.'}
    />
  );
}

function PreviewTable({ preview }: { preview: Preview }) {
  return (
    <table style={{ borderCollapse: 'collapse', fontSize: 12 }}>
      <thead>
        <tr>
          {preview.columns.map((c) => (
            <th key={c} style={{ textAlign: 'left', padding: '2px 6px' }}>
              {c}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {preview.rows.map((r, i) => (
          <tr key={i}>
            {preview.columns.map((_, j) => (
              <td key={j} style={{ padding: '2px 6px', opacity: r[j] === null ? 0.5 : 1 }}>
                {r[j] === null ? 'NULL' : String(r[j])}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Where the step's output lands and how its schema may change.
function OutputSettings({ node, warehouse, onUpdate }: { node: SpecNode; warehouse: boolean; onUpdate(patch: Partial<SpecNode>): void }) {
  return (
    <Accordion disableGutters variant="outlined">
      <AccordionSummary expandIcon={<ChevronDown size={16} />}>
        <Box>
          <Typography variant="subtitle2">Output &amp; schema</Typography>
          <Typography variant="caption" color="text.secondary">
            Destination, format, and schema evolution settings
          </Typography>
        </Box>
      </AccordionSummary>
      <AccordionDetails sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gap: 1.5 }}>
        <TextField size="small" label="Output kind" helperText="What this step produces (e.g. curated_table, view)." value={node.output_kind ?? ''} onChange={(e) => onUpdate({ output_kind: e.target.value })} />
        <TextField size="small" label="Output / sink URI" helperText="Where the result lands (s3://…, table name, etc.)." value={node.sink_uri ?? ''} onChange={(e) => onUpdate({ sink_uri: e.target.value })} />
        <TextField size="small" label="Table format" value={node.table_format ?? ''} onChange={(e) => onUpdate({ table_format: e.target.value })} />
        <TextField size="small" label="SCD template id" value={node.scd_template_id ?? ''} onChange={(e) => onUpdate({ scd_template_id: e.target.value })} />
        <Typography variant="caption">
          Schema evolution:{' '}
          <Chip
            size="small"
            label={warehouse ? 'Native — schema changes go through proposals' : 'Open table — additive evolution allowed'}
          />
        </Typography>
      </AccordionDetails>
    </Accordion>
  );
}


// A transform's column mapping, and the column lineage of SQL and transform steps.
function StepExtras(props: { node: SpecNode; kind: string; pipelineId: string; sourceColumns?: readonly string[]; onUpdate(patch: Partial<SpecNode>): void }) {
  const { node, kind, pipelineId, sourceColumns, onUpdate } = props;
  return (
    <>
    {kind === 'transform' && (
      <Accordion disableGutters variant="outlined" defaultExpanded={!!node.column_map?.length}>
        <AccordionSummary expandIcon={<ChevronDown size={16} />}>
          <Box>
            <Typography variant="subtitle2">Column mapping</Typography>
            <Typography variant="caption" color="text.secondary">
              Source → target column projection. When non-empty, the compiler emits SELECT expr AS tgt FROM upstream.
            </Typography>
          </Box>
        </AccordionSummary>
        <AccordionDetails>
          <MappingEditor initial={node.column_map ?? []} sourceColumns={sourceColumns} onChange={(map) => onUpdate({ column_map: map })} />
        </AccordionDetails>
      </Accordion>
    )}
    {(kind === 'sql' || kind === 'transform') && pipelineId && (
      <Accordion disableGutters variant="outlined" slotProps={{ transition: { unmountOnExit: true } }}>
        <AccordionSummary expandIcon={<ChevronDown size={16} />}>
          <Box>
            <Typography variant="subtitle2">Column lineage</Typography>
            <Typography variant="caption" color="text.secondary">
              Per-column upstream + downstream edges derived from the pipeline definition. Updated on every save.
            </Typography>
          </Box>
        </AccordionSummary>
        <AccordionDetails>
          <ColumnLineagePanel pipelineId={pipelineId} stepId={node.id} />
        </AccordionDetails>
      </Accordion>
    )}
    </>
  );
}
