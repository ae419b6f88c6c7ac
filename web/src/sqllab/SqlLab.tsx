// SQL Lab: a plain SQL editor with a schema browser, a result grid, a chart of
// the result and a context panel. Runs go through the core's query jobs, so a
// long query can be cancelled and never blocks the page.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, CircularProgress, Tooltip, Typography, useTheme } from '@mui/material';
import { errorText, invoke, invokeQuiet } from '../bridge';
import { classifyFailure, runQueryJob, type QueryResult, type ToastSeverity } from '../ask/queryJob';
import { ResultChart } from '../charts';
import { CodeEditor } from '../editor/CodeEditor';
import {
  appendStatement,
  columnStatement,
  columnTooltip,
  GRID_ROW_LIMIT,
  INITIAL_SQL,
  loadSchemaLists,
  mergeTableNames,
  rowCountCaption,
  tableStatement,
  type SchemaColumn,
} from './sqlLabLogic';

export interface SqlLabProps {
  mountedTables: string[];
  toast(text: string, severity?: ToastSeverity): void;
  /** Text handed over by "open query" requests; replaces the editor's text when it changes. */
  initialSql?: string;
}

type Outcome = { kind: 'error'; text: string } | { kind: 'cancelled'; text: string } | null;

export function SqlLab(props: SqlLabProps) {
  const { mountedTables } = props;
  const dark = useTheme().palette.mode === 'dark';
  const [text, setText] = useState(() => (props.initialSql?.trim() ? props.initialSql : INITIAL_SQL));
  const [running, setRunning] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [lastSql, setLastSql] = useState<string | null>(null);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [catalog, setCatalog] = useState<unknown[]>([]);
  const [columns, setColumns] = useState<Map<string, SchemaColumn[]>>(new Map());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const cancelRequested = useRef(false);
  const alive = useRef(true);
  const textRef = useRef(text);
  textRef.current = text;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      // Leaving the tab stops the poll loop, which cancels the job in the core.
      cancelRequested.current = true;
    };
  }, []);

  useEffect(() => {
    if (props.initialSql?.trim()) setText(props.initialSql);
  }, [props.initialSql]);

  // Schema reads: failures are logged and leave the lists empty. A newer read
  // (the mounted tables changed) wins over an older one still under way.
  const schemaRead = useRef(0);
  useEffect(() => {
    const generation = ++schemaRead.current;
    void loadSchemaLists(
      (name, args) => invoke<unknown>(name, args),
      (tag, e) => console.warn(tag, errorText(e)),
    ).then((lists) => {
      if (!alive.current || generation !== schemaRead.current) return;
      setCatalog(lists.catalog);
      setColumns(lists.columns);
    });
  }, [mountedTables]);

  const tables = useMemo(() => mergeTableNames(mountedTables, catalog), [mountedTables, catalog]);

  const run = useCallback(async () => {
    const sql = textRef.current;
    if (!sql.trim() || running) return;
    cancelRequested.current = false;
    setRunning(true);
    setOutcome(null);
    setLastSql(sql);
    try {
      // The session is read at run time: a job submitted against an engine that
      // changed since is refused by the core instead of answering from the old one.
      const session = await invokeQuiet<{ epoch?: number; engineKind?: string }>('get_analytical_session');
      const answer = await runQueryJob(
        sql,
        {
          invoke: (name, args) => invoke(name, args),
          // No toasts: a failure or a cancel is the one line in the toolbar.
          engineKind: session?.engineKind ?? null,
          sessionEpoch: typeof session?.epoch === 'number' ? session.epoch : null,
        },
        () => cancelRequested.current,
      );
      if (!alive.current) return;
      setResult(answer);
    } catch (e) {
      if (!alive.current) return;
      const c = classifyFailure(e);
      setResult(null);
      setOutcome(c.code === 'query_cancelled' ? { kind: 'cancelled', text: c.message } : { kind: 'error', text: c.message });
    } finally {
      if (alive.current) setRunning(false);
    }
  }, [running]);

  const cancel = () => {
    cancelRequested.current = true;
  };

  const insert = (statement: string) => setText((t) => appendStatement(t, statement));
  const toggle = (table: string) =>
    setExpanded((s) => {
      const n = new Set(s);
      if (n.has(table)) n.delete(table);
      else n.add(table);
      return n;
    });

  const rowCount = result ? (typeof result.row_count === 'number' ? result.row_count : result.rows.length) : 0;

  return (
    <Box data-testid="sqllab" sx={{ display: 'flex', height: 'calc(100vh - 150px)', minHeight: 480, borderTop: 1, borderColor: 'divider' }}>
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
                onClick={() => toggle(t)}
                onDoubleClick={() => insert(tableStatement(t))}
                onKeyDown={(e) => e.key === 'Enter' && toggle(t)}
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
                        onDoubleClick={() => insert(columnStatement(t, c.name))}
                        onKeyDown={(e) => e.key === 'Enter' && insert(columnStatement(t, c.name))}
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

      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1, py: 0.75, borderBottom: 1, borderColor: 'divider', minWidth: 0 }}>
          <Button
            variant="contained"
            size="small"
            onClick={() => void run()}
            disabled={running}
            startIcon={running ? <CircularProgress size={14} color="inherit" /> : undefined}
            data-testid="sqllab-run"
          >
            Run
          </Button>
          <Button variant="outlined" size="small" color="warning" onClick={cancel} disabled={!running} data-testid="sqllab-cancel">
            Cancel
          </Button>
          <Typography variant="caption" color="text.secondary">
            ⌘↵
          </Typography>
          {outcome && (
            <Typography
              variant="body2"
              data-testid="sqllab-status"
              data-state={outcome.kind}
              title={outcome.text}
              sx={{ color: outcome.kind === 'error' ? 'error.main' : 'warning.main', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', minWidth: 0 }}
            >
              {outcome.text}
            </Typography>
          )}
        </Box>
        <Box sx={{ flex: result ? '0 0 55%' : 1, minHeight: 0, p: 1 }}>
          <CodeEditor value={text} onChange={setText} language="sql" dark={dark} onRun={() => void run()} testId="sqllab-editor" ariaLabel="SQL editor" />
        </Box>
        {result && (
          <Box data-testid="sqllab-result" sx={{ flex: 1, minHeight: 0, overflow: 'auto', borderTop: 1, borderColor: 'divider' }}>
            <Typography variant="caption" data-testid="sqllab-rowcount" sx={{ display: 'block', px: 1, py: 0.5, color: 'text.secondary' }}>
              {rowCountCaption(rowCount, result.columns.length)}
            </Typography>
            <ResultGrid result={result} />
            {result.columns.length > 1 && result.rows.length > 0 && (
              <Box data-testid="sqllab-chart" sx={{ px: 1, pb: 1 }}>
                <ResultChart result={result} chartType="bar" height={220} />
              </Box>
            )}
          </Box>
        )}
      </Box>

      <Box data-testid="sqllab-context" sx={{ width: 260, flexShrink: 0, borderLeft: 1, borderColor: 'divider', p: 1.5, display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Typography variant="overline">Context</Typography>
        <Typography variant="subtitle2">Last query</Typography>
        <Box component="pre" sx={{ m: 0, maxHeight: 120, overflow: 'auto', fontSize: 12, whiteSpace: 'pre-wrap', color: 'text.secondary' }}>
          {lastSql ?? '—'}
        </Box>
        {result && (
          <Typography variant="body2">
            {rowCount} rows · {result.columns.length} columns returned.
          </Typography>
        )}
        <Box sx={{ flex: 1 }} />
        <Typography variant="caption" color="text.secondary">
          Use the Ask AI tab for AI-assisted SQL generation and analysis.
        </Typography>
      </Box>
    </Box>
  );
}

export function cellText(v: unknown): string {
  if (typeof v === 'object' && v !== null) return JSON.stringify(v);
  return String(v);
}

/** A table of a result's first rows with a sticky header; nulls are shown faded. */
export function ResultGrid(props: { result: { columns: string[]; rows: unknown[][] }; limit?: number; testId?: string }) {
  const { result, limit = GRID_ROW_LIMIT } = props;
  return (
    <Box
      component="table"
      data-testid={props.testId ?? 'result-grid'}
      sx={{ borderCollapse: 'collapse', fontSize: 12, '& td, & th': { px: 1, py: 0.25, borderBottom: 1, borderColor: 'divider', textAlign: 'left' } }}
    >
      <thead>
        <tr>
          {result.columns.map((c, i) => (
            <Box component="th" key={`${c}-${i}`} sx={{ position: 'sticky', top: 0, bgcolor: 'background.paper', textTransform: 'uppercase', fontWeight: 600 }}>
              {c}
            </Box>
          ))}
        </tr>
      </thead>
      <tbody>
        {result.rows.slice(0, limit).map((row, r) => (
          <tr key={r}>
            {result.columns.map((_, i) => {
              const v = row[i];
              return (
                <Box component="td" key={i} sx={{ fontFamily: 'monospace', maxWidth: 280, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
                  {v === null || v === undefined ? <span style={{ opacity: 0.45 }}>null</span> : cellText(v)}
                </Box>
              );
            })}
          </tr>
        ))}
      </tbody>
    </Box>
  );
}
