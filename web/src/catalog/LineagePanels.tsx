// The column lineage of the selected dataset, the diff of two runs' lineage,
// and a search over the loaded edges and their payloads.
import { useState } from 'react';
import { Box, Button, Typography } from '@mui/material';
import { useCommand } from '../lib/useCommand';
import { payloadPreview, searchLineage, type LineageEvent } from './catalogLogic';
import { EmptyState, ErrorText, Field, FieldRow, JsonBlock, LoadingSkeleton, Panel, useCatalogCall } from './widgets';

export function ColumnLineagePanel(p: { selectedId: string | null; events: LineageEvent[]; loading: boolean }) {
  const { call, trace } = useCatalogCall();
  const [before, setBefore] = useState('');
  const [after, setAfter] = useState('');
  const { pending: busy, track } = useCommand();
  const [diff, setDiff] = useState<{ ok: boolean; value: unknown } | null>(null);
  const runDiff = () =>
    track(async () => {
      const summary = `${before.trim()} → ${after.trim()}`;
      trace('info', 'column_lineage_diff requested', summary);
      const r = await call('column_lineage_diff', { beforeRunId: before.trim(), afterRunId: after.trim(), limit: 1000 }, summary);
      if (!r.ok) {
        trace('error', 'column_lineage_diff failed', r.error);
        return setDiff({ ok: false, value: r.error });
      }
      trace('info', 'column_lineage_diff completed', summary);
      setDiff({ ok: true, value: r.value });
    });
  const list = () => {
    if (p.loading && p.events.length === 0) return <LoadingSkeleton label="Loading lineage…" />;
    if (!p.selectedId) return <EmptyState title="No dataset" text="Select a dataset in the catalog list to load lineage edges." />;
    if (p.events.length === 0)
      return <EmptyState title="No lineage events" text="Promote zones, finalize promotions, or complete transform nodes to emit column lineage." />;
    return p.events.map((e, i) => (
      <Box key={e.eventId ?? i} data-testid="lineage-event">
        <Typography variant="body2">
          {e.columnName} · {e.edgeKind}
        </Typography>
        <Typography variant="caption" sx={{ color: 'text.secondary' }}>
          {e.transformKind || 'n/a'}
        </Typography>
      </Box>
    ));
  };
  return (
    <Panel title="Column lineage" subtitle="Trace promotions and derived changes" testId="column-lineage">
      {list()}
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        Diff two pipeline runs (KB <code>column_lineage_events</code> by <code>pipeline_run_id</code>).
      </Typography>
      <FieldRow min={160}>
        <Field label="Before run id" value={before} onChange={(e) => setBefore(e.target.value)} />
        <Field label="After run id" value={after} onChange={(e) => setAfter(e.target.value)} />
      </FieldRow>
      <Box>
        <Button size="small" variant="outlined" disabled={busy || !before.trim() || !after.trim()} onClick={() => void runDiff()}>
          {busy ? 'Diffing…' : 'Run lineage diff'}
        </Button>
      </Box>
      {diff && (diff.ok ? <JsonBlock value={diff.value} /> : <ErrorText text={String(diff.value)} />)}
    </Panel>
  );
}

export function LineageSearchPanel(p: { selectedId: string | null; events: LineageEvent[] }) {
  const [query, setQuery] = useState('');
  const hits = p.selectedId ? searchLineage(p.events, query) : [];
  return (
    <Panel title="Lineage graph search" subtitle="Search indexed lineage edges and payload evidence" testId="lineage-search">
      <Field label="Search lineage graph edges" placeholder="column name, event type, or payload text" value={query} onChange={(e) => setQuery(e.target.value)} />
      {hits.length === 0 ? (
        <EmptyState title="No lineage edges" text={query.trim() ? 'No matching edges for the current query.' : 'Select a dataset to index lineage edges.'} />
      ) : (
        hits.map((e, i) => (
          <Box key={e.eventId ?? i} sx={{ minWidth: 0 }}>
            <Typography variant="body2">
              {e.edgeKind} · {e.columnName}
            </Typography>
            <Typography variant="caption" sx={{ color: 'text.secondary', overflowWrap: 'anywhere' }}>
              {payloadPreview(e.payloadJson)}
            </Typography>
          </Box>
        ))
      )}
    </Panel>
  );
}
