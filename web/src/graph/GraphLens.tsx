// The graph lens: the evidence, schema and catalog graphs on one canvas, with
// the node inspector beside it. Shown as the catalog's Lineage tab, as the
// G overlay and (locked to the schema, compact) inside the schema glance.
import { useMemo, useState } from 'react';
import { Alert, Box, Button, Chip, IconButton, MenuItem, Tab, Tabs, TextField, Tooltip, Typography } from '@mui/material';
import { RefreshCw } from 'lucide-react';
import { GraphCanvas } from './GraphCanvas';
import { NodeInspector } from './NodeInspector';
import { LENS_MODES, modeSource, snapshotLabel, type GraphSource, type LensMode } from './graphModel';
import { useLensGraphs, type GraphState } from './useLensGraphs';

export interface GraphLensProps {
  /** The mode first shown; evidence unless given. */
  initialMode?: LensMode;
  /** Keeps the lens on one mode and hides the mode tabs. */
  lockedMode?: LensMode;
  /** Hides the schema header and the inspector. */
  compact?: boolean;
}

function Refresh(props: { onClick(): void; disabled?: boolean }) {
  return (
    <Tooltip title="Refresh">
      <span>
        <IconButton size="small" aria-label="Refresh graph" onClick={props.onClick} disabled={props.disabled}>
          <RefreshCw size={16} strokeWidth={1.75} />
        </IconButton>
      </span>
    </Tooltip>
  );
}

type LensData = ReturnType<typeof useLensGraphs>;

function ModeBar(props: { mode: LensMode; choose(mode: LensMode): void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, borderBottom: 1, borderColor: 'divider', px: 1, flexWrap: 'wrap' }}>
      <Tabs value={props.mode} onChange={(_, v: LensMode) => props.choose(v)} aria-label="Lens modes" variant="scrollable" sx={{ flex: 1, minWidth: 0 }}>
        {LENS_MODES.map((m) => (
          <Tab key={m.mode} value={m.mode} label={m.label} />
        ))}
      </Tabs>
      <Button size="small" disabled>
        Focus Mode
      </Button>
      <Button size="small" disabled>
        Export SVG
      </Button>
      <Button size="small" disabled>
        Add node
      </Button>
    </Box>
  );
}

function EvidenceHeader(props: { data: LensData }) {
  const { data } = props;
  const ev = data.evidence;
  const graph = ev.graph;
  return (
    <>
      <TextField
        select
        size="small"
        label="Snapshot"
        value={ev.selectedId ?? ''}
        onChange={(e) => data.pickSnapshot(e.target.value)}
        disabled={ev.snapshots.length === 0}
        sx={{ minWidth: 280, maxWidth: 520, flex: 1 }}
      >
        {ev.snapshots.map((s) => (
          <MenuItem key={s.snapshot_id} value={s.snapshot_id}>
            {snapshotLabel(s)}
          </MenuItem>
        ))}
      </TextField>
      <Refresh onClick={() => data.load('evidence')} disabled={ev.loading} />
      {graph && (
        <>
          <Chip size="small" label={`${graph.nodes.length} nodes`} />
          <Chip size="small" label={`${graph.edges.length} edges`} />
          {ev.dropped.length > 0 && (
            <Tooltip title={ev.dropped.join(', ')}>
              <Chip size="small" color="warning" label={`${ev.dropped.length} dropped`} />
            </Tooltip>
          )}
        </>
      )}
    </>
  );
}

function SummaryHeader(props: { source: 'schema' | 'catalog'; state: GraphState; load(source: GraphSource): void }) {
  const { source, state } = props;
  const loadingText = source === 'schema' ? 'Loading schema…' : 'Loading catalog…';
  const summary = state.loading ? loadingText : (state.graph?.summary ?? (source === 'schema' ? 'No schema loaded.' : ''));
  return (
    <>
      <Typography variant="body2" data-testid="lens-summary" sx={{ color: 'text.secondary', flex: 1, minWidth: 0 }}>
        {summary}
      </Typography>
      <Refresh onClick={() => props.load(source)} disabled={state.loading} />
    </>
  );
}

/** What the canvas says instead of a graph, when there is nothing to draw. */
function emptyText(source: GraphSource, data: LensData): string | null {
  const ev = data.evidence;
  if (source === 'evidence' && !ev.loading && !ev.error && ev.snapshots.length === 0)
    return 'No evidence snapshots yet. Run an NL-to-pipeline draft first; each draft persists its retrieved subgraph here.';
  if (source === 'catalog' && data.catalog.graph && data.catalog.graph.nodes.length === 0) return 'No catalog entries yet.';
  return null;
}

export function GraphLens(props: GraphLensProps) {
  const [chosen, setChosen] = useState<LensMode>(props.initialMode ?? 'evidence');
  const mode = props.lockedMode ?? chosen;
  const source: GraphSource = modeSource(mode);
  const data = useLensGraphs(source);
  const [selection, setSelection] = useState<Record<GraphSource, string | null>>({ evidence: null, schema: null, catalog: null });

  const state = source === 'evidence' ? data.evidence : source === 'schema' ? data.schema : data.catalog;
  const graph = state.graph;
  const selected = useMemo(() => graph?.nodes.find((n) => n.key === selection[source]) ?? null, [graph, selection, source]);
  const select = (key: string | null) => setSelection((s) => ({ ...s, [source]: key }));

  let header: React.ReactNode = null;
  if (source === 'evidence') header = <EvidenceHeader data={data} />;
  else if (!(source === 'schema' && props.compact)) header = <SummaryHeader source={source} state={state} load={data.load} />;
  const empty = emptyText(source, data);

  const pinning = source === 'schema';
  return (
    <Box data-testid="graph-lens" data-lens-mode={mode} sx={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      {!props.lockedMode && <ModeBar mode={mode} choose={setChosen} />}
      {header && <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1, flexWrap: 'wrap' }}>{header}</Box>}
      {state.error && (
        <Alert severity="error" sx={{ mx: 1.5, mb: 1, overflowWrap: 'anywhere' }}>
          {state.error}
        </Alert>
      )}
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <Box sx={{ position: 'relative', flex: 1, minWidth: 0 }}>
          {empty ? (
            <Typography variant="body2" data-testid="lens-empty" sx={{ p: 3, color: 'text.secondary' }}>
              {empty}
            </Typography>
          ) : (
            graph && <GraphCanvas graph={graph} source={source} pinned={data.pinned} selectedKey={selected?.key ?? null} onSelect={select} />
          )}
        </Box>
        {!props.compact && (
          <Box
            component="aside"
            aria-label="Node inspector"
            sx={{ width: 300, flexShrink: 0, borderLeft: 1, borderColor: 'divider', p: 2, overflowY: 'auto' }}
          >
            <NodeInspector
              node={selected}
              showReasons={source === 'evidence'}
              pinned={selected ? data.pinned.has(selected.ref.id.toLowerCase()) : false}
              onTogglePin={pinning && selected ? () => data.togglePin(selected.ref.id) : undefined}
            />
          </Box>
        )}
      </Box>
    </Box>
  );
}
