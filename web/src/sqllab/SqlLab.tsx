// SQL Lab: a plain SQL editor with a schema browser, a result grid, a chart of
// the result and a context panel. Runs go through the core's query jobs, so a
// long query can be cancelled and never blocks the page.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Group, Panel, Separator } from 'react-resizable-panels';
import { Box, Button, CircularProgress, ListSubheader, MenuItem, TextField, Tooltip, Typography, useTheme } from '@mui/material';
import { type QueryResult, type ToastSeverity } from '../lib/queryJob';
import { allowedTypes, autoAxis, profileResult, ResultChart, suggestChart } from '../charts';
import { ErrorExplainer } from '../components/ErrorExplainer';
import { CodeEditor } from '../editor/CodeEditor';
import { ResultGrid, toCsv } from '../grid';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import { shortcutText } from '../lib/keys';
import { columnStatement, csvExport, columnTooltip, rowCountCaption, tableStatement, truncationLine, WORKSPACE_HEIGHT, type SchemaColumn } from './sqlLabLogic';
import { readWork, updateWork, type KeptResult } from './workMemory';
import { downloadBlob } from './Notebook';
import { useEditorText, useSchema, useSqlRun, type Outcome } from './useSqlLab';

export interface SqlLabProps {
  mountedTables: string[];
  toast(text: string, severity?: ToastSeverity): void;
  /** Text handed over by "open query" requests; replaces the editor's text when it changes. */
  initialSql?: string;
  /** A successful run becomes the current Ask result (SQL Lab is a tab of the Ask view). */
  onResult?(result: QueryResult, sql: string, chartType: string): void;
}

export function SqlLab(props: SqlLabProps) {
  const dark = useTheme().palette.mode === 'dark';
  const workspaceId = useOptionalWorkspaceId();
  const kept = useMemo(() => readWork(workspaceId), [workspaceId]);
  const { text, textRef, typed, insert } = useEditorText(kept, props.initialSql, workspaceId);
  const [chartType, setChartType] = useState(kept.chartType || 'auto');
  const chartTypeRef = useRef(chartType);
  chartTypeRef.current = chartType;
  const selection = useRef<{ from: number; to: number } | null>(null);
  const keep = useCallback((change: { result?: KeptResult | null; lastSql?: string | null; chartType?: string }) => updateWork(workspaceId, change), [workspaceId]);
  const schema = useSchema(props.mountedTables);
  const { running, outcome, setOutcome, lastSql, result, run, cancel } = useSqlRun({ kept, keep, textRef, selection, chartTypeRef, onResult: props.onResult });

  const pickChart = useCallback(
    (t: string) => {
      setChartType(t);
      keep({ chartType: t });
    },
    [keep],
  );
  const exportCsv = () => {
    if (!result) return;
    const plan = csvExport(result, Date.now());
    downloadBlob(plan.name, new Blob([toCsv(result.columns, result.rows)], { type: 'text/csv' }));
    if (plan.note) props.toast(plan.note, 'warning');
  };
  const showResults = running || result !== null;

  return (
    <Box data-testid="sqllab" sx={{ display: 'flex', height: WORKSPACE_HEIGHT, minHeight: 480, borderTop: 1, borderColor: 'divider' }}>
      <SchemaBrowser tables={schema.tables} columns={schema.columns} expanded={schema.expanded} onToggle={schema.toggle} onInsert={insert} />

      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
        <SqlToolbar running={running} canExport={result !== null} outcome={outcome} onRun={() => void run()} onCancel={cancel} onExport={exportCsv} />
        {outcome?.kind === 'error' && (
          <Box data-testid="sqllab-error" sx={{ px: 1, pt: 1, maxHeight: '40%', overflow: 'auto', flexShrink: 0 }}>
            <ErrorExplainer error={outcome.text} onDismiss={() => setOutcome(null)} />
          </Box>
        )}
        <Group orientation="vertical" id="sqllab-split" defaultLayout={SPLIT_LAYOUT} style={{ flex: 1, minHeight: 0 }}>
          <Panel id="editor" minSize="15%" style={{ overflow: 'hidden' }}>
            <Box sx={{ height: '100%', boxSizing: 'border-box', p: 1 }}>
              <CodeEditor
                value={text}
                onChange={typed}
                onSelectionChange={(from, to) => {
                  selection.current = { from, to };
                }}
                language="sql"
                sqlNames={schema.sqlNames}
                dark={dark}
                onRun={() => void run()}
                testId="sqllab-editor"
                ariaLabel="SQL editor"
              />
            </Box>
          </Panel>
          {showResults && (
            <>
              <Separator id="sqllab-split-handle" aria-label="Resize editor and results">
                <Box sx={{ height: 5, cursor: 'row-resize', borderTop: 1, borderColor: 'divider', '&:hover': { bgcolor: 'primary.main' } }} />
              </Separator>
              <Panel id="results" minSize="15%" style={{ overflow: 'hidden' }}>
                <ResultsPane result={running ? null : result} chartType={chartType} onPickChart={pickChart} />
              </Panel>
            </>
          )}
        </Group>
      </Box>

      <ContextPanel lastSql={lastSql} result={running ? null : result} />
    </Box>
  );
}

/** Run, Cancel, the run shortcut, the export, and the one line a failure or a cancel leaves. */
function SqlToolbar(props: { running: boolean; canExport: boolean; outcome: Outcome; onRun(): void; onCancel(): void; onExport(): void }) {
  const { running, outcome } = props;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, py: 0.75, borderBottom: 1, borderColor: 'divider', minWidth: 0 }}>
      <Button
        variant="contained"
        size="small"
        onClick={props.onRun}
        disabled={running}
        startIcon={running ? <CircularProgress size={14} color="inherit" /> : undefined}
        data-testid="sqllab-run"
      >
        Run
      </Button>
      <Button variant="outlined" size="small" color="warning" onClick={props.onCancel} disabled={!running} data-testid="sqllab-cancel">
        Cancel
      </Button>
      <Typography variant="caption" color="text.secondary">
        {shortcutText('↵')}
      </Typography>
      {props.canExport && !running && (
        <Button variant="outlined" size="small" onClick={props.onExport} data-testid="sqllab-export">
          Export CSV
        </Button>
      )}
      {outcome && (
        <Typography
          variant="body2"
          data-testid="sqllab-status"
          data-state={outcome.kind}
          title={outcome.text}
          sx={{ color: outcome.kind === 'error' ? 'error.main' : 'warning.main', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', minWidth: 0 }}
        >
          {outcome.text.split('\n')[0]}
        </Typography>
      )}
    </Box>
  );
}

/** The context panel: the last query and, once it answered, the size of its result. */
function ContextPanel(props: { lastSql: string | null; result: KeptResult | null }) {
  const { result } = props;
  return (
    <Box data-testid="sqllab-context" sx={{ width: 260, flexShrink: 0, borderLeft: 1, borderColor: 'divider', p: 1.5, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography variant="overline">Context</Typography>
      <Typography variant="subtitle2">Last query</Typography>
      <Box component="pre" sx={{ m: 0, maxHeight: 120, overflow: 'auto', fontSize: 12, whiteSpace: 'pre-wrap', color: 'text.secondary' }}>
        {props.lastSql ?? '—'}
      </Box>
      {result && <Typography variant="body2">{rowCountCaption(resultRowCount(result), result.columns.length)} returned.</Typography>}
      <Box sx={{ flex: 1 }} />
      <Typography variant="caption" color="text.secondary">
        Use the Ask AI tab for AI-assisted SQL generation and analysis.
      </Typography>
    </Box>
  );
}

/** The schema browser: tables, their columns, and the statements a double-click appends. */
const SchemaBrowser = memo(function SchemaBrowser(props: {
  tables: string[];
  columns: Map<string, SchemaColumn[]>;
  expanded: Set<string>;
  onToggle(table: string): void;
  onInsert(statement: string): void;
}) {
  const { tables, columns, expanded, onToggle, onInsert } = props;
  return (
    <Box data-testid="sqllab-schema" sx={{ width: 220, flexShrink: 0, borderRight: 1, borderColor: 'divider', overflowY: 'auto', p: 1 }}>
      <Typography variant="overline" sx={{ display: 'block', px: 0.5 }}>
        Schema
      </Typography>
      {tables.length === 0 && (
        <Typography variant="body2" color="text.secondary" sx={{ px: 0.5 }}>
          No tables connected.
        </Typography>
      )}
      {tables.map((t) => {
        const cols = columns.get(t);
        const open = expanded.has(t);
        return (
          <Box key={t} data-table={t}>
            <Box
              role="button"
              tabIndex={0}
              aria-expanded={open}
              onClick={() => onToggle(t)}
              onDoubleClick={() => onInsert(tableStatement(t))}
              onKeyDown={(e) => e.key === 'Enter' && onToggle(t)}
              sx={{ px: 0.5, py: 0.25, borderRadius: 1, cursor: 'pointer', fontFamily: 'monospace', fontSize: 13, userSelect: 'none', '&:hover': { bgcolor: 'action.hover' } }}
            >
              {open ? '▾ ' : '▸ '}
              {t}
            </Box>
            {open && (
              <Box sx={{ pl: 2 }}>
                {cols === undefined && (
                  <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }}>
                    No columns available — connect an engine that reports this table's schema.
                  </Typography>
                )}
                {cols?.length === 0 && (
                  <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }}>
                    (no columns reported)
                  </Typography>
                )}
                {cols?.map((c) => (
                  <Tooltip key={c.name} title={columnTooltip(c)} placement="right" disableInteractive>
                    <Box
                      role="button"
                      tabIndex={0}
                      data-column={c.name}
                      onDoubleClick={() => onInsert(columnStatement(t, c.name))}
                      onKeyDown={(e) => e.key === 'Enter' && onInsert(columnStatement(t, c.name))}
                      sx={{ display: 'flex', gap: 1, fontSize: 12, py: 0.125, cursor: 'default', '&:hover': { bgcolor: 'action.hover' } }}
                    >
                      <span style={{ fontFamily: 'monospace' }}>{c.name}</span>
                      <Typography component="span" variant="caption" color="text.secondary">
                        {c.data_type}
                      </Typography>
                    </Box>
                  </Tooltip>
                ))}
              </Box>
            )}
          </Box>
        );
      })}
    </Box>
  );
});

// The editor takes 55% of the height, the results the rest, until the analyst drags the handle.
const SPLIT_LAYOUT = { editor: 55, results: 45 };

const resultRowCount = (r: KeptResult) => (typeof r.row_count === 'number' ? r.row_count : r.rows.length);

/**
 * The results under the editor: captions, the grid and the chart of the last
 * result, or the running state while a query runs (`result` null). Memoised
 * and given only the result and the chart choice: typing in the editor never
 * re-renders it, and the chart's derivation runs once per result.
 */
const ResultsPane = memo(function ResultsPane(props: { result: KeptResult | null; chartType: string; onPickChart(t: string): void }) {
  const { result } = props;
  // The chart is derived and drawn once the frame that shows the grid is painted:
  // the rows show first, whatever the chart costs.
  const [chartFor, setChartFor] = useState<KeptResult | null>(null);
  useEffect(() => {
    if (!result) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setChartFor(result), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [result]);

  if (!result) {
    return (
      <Box data-testid="sqllab-running" sx={{ height: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 1, color: 'text.secondary' }}>
        <CircularProgress size={16} />
        <Typography variant="body2">Running query…</Typography>
      </Box>
    );
  }
  const rowCount = resultRowCount(result);
  return (
    <Box data-testid="sqllab-result" sx={{ height: '100%', overflow: 'auto' }}>
      <Box sx={{ display: 'flex', alignItems: 'baseline', columnGap: 1.5, px: 1, py: 0.5, flexWrap: 'wrap' }}>
        <Typography variant="caption" data-testid="sqllab-rowcount" sx={{ color: 'text.secondary' }}>
          {rowCountCaption(rowCount, result.columns.length)}
        </Typography>
        {result.truncated === true && (
          <Typography variant="caption" data-testid="sqllab-truncated" sx={{ color: 'warning.main', fontWeight: 600 }}>
            {truncationLine(rowCount, result.truncation_reason)}
          </Typography>
        )}
        {result.rows_kept !== undefined && (
          <Typography variant="caption" data-testid="sqllab-kept" sx={{ color: 'text.secondary' }}>
            Restored: the first {result.rows_kept} rows were kept — run again for the rest.
          </Typography>
        )}
      </Box>
      {/* The grid fills the pane under its captions; the chart follows below it. */}
      <ResultGrid result={result} height="auto" maxHeight="max(160px, calc(100% - 64px))" />
      {result.columns.length > 1 && result.rows.length > 0 && (
        <Box sx={{ minHeight: CHART_SECTION_HEIGHT }}>
          {chartFor === result && <ChartSection result={result} chartType={props.chartType} onPickChart={props.onPickChart} />}
        </Box>
      )}
    </Box>
  );
});

// The chart type picker and the chart: the space is held before the chart is drawn, so nothing jumps.
const CHART_SECTION_HEIGHT = 326;

/** The chart of a result; its profile, allowed types and axes are derived once per result. */
const ChartSection = memo(function ChartSection(props: { result: KeptResult; chartType: string; onPickChart(t: string): void }) {
  const { result, chartType } = props;
  const profile = useMemo(() => profileResult(result), [result]);
  const choice = useMemo(() => (profile ? allowedTypes(result, profile) : null), [result, profile]);
  const drawnType = chartType === 'auto' || !choice?.allowed.includes(chartType) ? (profile ? suggestChart(profile).primary : 'bar') : chartType;
  const axis = useMemo(() => (profile ? autoAxis(result, profile, drawnType) : null), [result, profile, drawnType]);
  return (
    <Box data-testid="sqllab-chart" data-chart-type={drawnType} data-x-role={profile?.timestampColumn ? 'time' : 'category'} data-series={axis?.series ?? undefined} sx={{ px: 1, pb: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, pt: 1.5, pb: 0.5 }}>
        <TextField
          select
          size="small"
          label="Chart type"
          value={chartType === 'auto' || !choice?.allowed.includes(chartType) ? 'auto' : chartType}
          onChange={(e) => props.onPickChart(e.target.value)}
          sx={{ minWidth: 200 }}
          slotProps={{ htmlInput: { 'data-testid': 'sqllab-chart-type' } }}
        >
          <MenuItem value="auto">Best fit ({drawnType})</MenuItem>
          {(choice?.groups ?? []).flatMap((g) => [
            <ListSubheader key={`g-${g.label}`}>{g.label}</ListSubheader>,
            ...g.types.map((t) => (
              <MenuItem key={t} value={t}>
                {t}
              </MenuItem>
            )),
          ])}
        </TextField>
        {axis?.series && (
          <Typography variant="caption" color="text.secondary">
            Series by {axis.series}
          </Typography>
        )}
        {axis?.secondAxis?.length ? (
          <Typography variant="caption" color="text.secondary">
            Right axis: {axis.secondAxis.join(', ')}
          </Typography>
        ) : null}
      </Box>
      <Box sx={{ height: 260 }}>
        <ResultChart result={result} chartType={drawnType} axis={axis} profile={profile} height={260} />
      </Box>
    </Box>
  );
});

