// SQL Lab's state outside the view: the editor's text and what is kept of it,
// the schema lists, and a run of the statement under the cursor.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { errorText, invoke, invokeQuiet } from '../lib/bridge';
import { classifyFailure, runQueryJob, type QueryResult } from '../lib/queryJob';
import { profileResult, suggestChart } from '../charts';
import { useCommand } from '../lib/useCommand';
import { appendStatement, INITIAL_SQL, loadSchemaLists, mergeTableNames, sqlToRun, type SchemaColumn, type SchemaLists } from './sqlLabLogic';
import { updateWork, type KeptResult, type SqlLabWork } from './workMemory';
import { beginQuery } from './queryActivity';

export type Outcome = { kind: 'error'; text: string } | { kind: 'cancelled'; text: string } | null;

export type KeepWork = (change: { result?: KeptResult | null; lastSql?: string | null; chartType?: string }) => void;

// A handed-over text replaces the editor once: coming back to SQL Lab later
// shows the analyst's own text, not the hand-over again.
const handedOver = new Map<string, string>();

/**
 * `text` is the editor's text as last set from outside (a hand-over, an
 * inserted statement); typing updates only `textRef` and the kept work, so a
 * keystroke re-renders nothing here, the results least of all.
 */
export function useEditorText(kept: SqlLabWork, initialSql: string | undefined, workspaceId: string | null | undefined) {
  const [text, setText] = useState(() => kept.sql || (initialSql?.trim() ? initialSql : INITIAL_SQL));
  const textRef = useRef(text);

  useEffect(() => {
    const given = initialSql;
    if (!given?.trim() || handedOver.get(workspaceId ?? '') === given) return;
    handedOver.set(workspaceId ?? '', given);
    textRef.current = given;
    setText(given);
  }, [initialSql, workspaceId]);

  // Every change is kept for this workspace: a view change or a reload brings it back.
  useEffect(() => {
    updateWork(workspaceId, { sql: textRef.current });
  }, [text, workspaceId]);
  const typed = useCallback(
    (value: string) => {
      textRef.current = value;
      updateWork(workspaceId, { sql: value });
    },
    [workspaceId],
  );
  const insert = useCallback((statement: string) => {
    const next = appendStatement(textRef.current, statement);
    textRef.current = next;
    setText(next);
  }, []);
  return { text, textRef, typed, insert };
}

const NO_COLUMNS = new Map<string, SchemaColumn[]>();
const NO_CATALOG: unknown[] = [];

/**
 * Schema reads: failures are logged and leave the lists empty. A newer read
 * (the mounted tables changed) wins over an older one still under way.
 */
export function useSchema(mountedTables: string[]) {
  const read = useCommand<SchemaLists>();
  const { track } = read;
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  useEffect(() => {
    void track(() =>
      loadSchemaLists(
        (...call) => invoke<unknown>(...call),
        (tag, e) => console.warn(tag, errorText(e)),
      ),
    );
  }, [mountedTables]);
  const catalog = read.value?.catalog ?? NO_CATALOG;
  const columns = read.value?.columns ?? NO_COLUMNS;

  const tables = useMemo(() => mergeTableNames(mountedTables, catalog), [mountedTables, catalog]);
  // The active source's tables (the schema read names them too) and their columns, for completion.
  const sqlNames = useMemo(() => ({ tables: [...columns.keys(), ...tables], columns }), [columns, tables]);
  const toggle = useCallback(
    (table: string) =>
      setExpanded((s) => {
        const n = new Set(s);
        if (n.has(table)) n.delete(table);
        else n.add(table);
        return n;
      }),
    [],
  );
  return { tables, columns, sqlNames, expanded, toggle };
}

/**
 * One query run at a time through the core's query jobs. Leaving the tab
 * stops the poll loop, which cancels the job in the core.
 */
export function useSqlRun(opts: {
  kept: SqlLabWork;
  keep: KeepWork;
  textRef: MutableRefObject<string>;
  selection: MutableRefObject<{ from: number; to: number } | null>;
  chartTypeRef: MutableRefObject<string>;
  onResult?(result: QueryResult, sql: string, chartType: string): void;
}) {
  const { kept, keep, textRef, selection, chartTypeRef } = opts;
  const job = useCommand<void>();
  const { track } = job;
  const running = job.pending;
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [lastSql, setLastSql] = useState<string | null>(kept.lastSql);
  const [result, setResult] = useState<KeptResult | null>(kept.result);
  const cancelRequested = useRef(false);

  useEffect(() => {
    return () => {
      cancelRequested.current = true;
    };
  }, []);

  const run = useCallback(async () => {
    // Several statements in the editor: the one under the cursor (or the selection) runs.
    const sql = sqlToRun(textRef.current, selection.current);
    if (!sql.trim() || running) return;
    cancelRequested.current = false;
    const done = beginQuery();
    setOutcome(null);
    setLastSql(sql);
    keep({ lastSql: sql });
    await track(async (live) => {
      try {
        // The session is read at run time: a job submitted against an engine that
        // changed since is refused by the core instead of answering from the old one.
        const session = await invokeQuiet<{ epoch?: number; engineKind?: string }>('get_analytical_session');
        const answer = await runQueryJob(
          sql,
          {
            invoke: (...call) => invoke(...call),
            // No toasts: a failure or a cancel is the one line in the toolbar.
            engineKind: session?.engineKind ?? null,
            sessionEpoch: typeof session?.epoch === 'number' ? session.epoch : null,
          },
          () => cancelRequested.current,
        );
        keep({ result: answer });
        if (live()) setResult(answer);
        // The hand-over to Ask profiles every cell (a second for 100,000 rows):
        // it waits until the frame with the grid is painted, and happens even
        // when the analyst has left SQL Lab since.
        const picked = chartTypeRef.current;
        requestAnimationFrame(() =>
          setTimeout(() => {
            const profile = profileResult(answer);
            opts.onResult?.(answer, sql, picked === 'auto' ? (profile ? suggestChart(profile).primary : 'bar') : picked);
          }, 0),
        );
      } catch (e) {
        if (!live()) return;
        const c = classifyFailure(e);
        setResult(null);
        keep({ result: null });
        setOutcome(c.code === 'query_cancelled' ? { kind: 'cancelled', text: c.message } : { kind: 'error', text: c.message });
      } finally {
        done();
      }
    });
  }, [running, keep]);

  const cancel = () => {
    cancelRequested.current = true;
  };
  return { running, outcome, setOutcome, lastSql, result, run, cancel };
}
