// The shell's side of the dashboards: the run wired to the bridge, the Ask
// turn's counter and chat, loading a saved document, and the hooks the turn
// uses to run a generated dashboard or open a fresh canvas.

import { useCallback, useEffect, useMemo, useRef } from 'react';
import { invoke, invokeQuiet } from '../lib/bridge';
import type { AskHost } from '../ask/useAskHost';
import { runQueryJob } from '../lib/queryJob';
import { canonicalType } from '../charts/registry';
import type { DashboardHooks } from '../ask/turn';
import { executorSummary, newWidgetId, normaliseDocument, siblingLinks, type Widget } from './document';
import { runDashboard, type RunDeps, type RunSummary } from './run';
import { dashboardStore } from './store';
import { widgetResultSignature } from '../lib/widgetResultCache';

export interface DashboardShellInputs {
  askHost: AskHost;
  /** Opens the dashboards view (its canvas shows while there is a widget list). */
  openView(): void;
  themeMode: string;
  palette: string;
  /** Applies a document's colour mode and palette to the page. */
  applyAppearance(mode: string, palette: string): void;
  toast(text: string, severity: 'success' | 'info' | 'warning' | 'error'): void;
}

export interface DashboardController {
  run(widgets: readonly unknown[], runNumber?: number, shouldCancel?: () => boolean): Promise<RunSummary>;
  refresh(): Promise<void>;
  /**
   * Shows a document; `saved` is the saved dashboard it is (none for a
   * snapshot or a new one), whose row names it whatever the document says.
   */
  load(raw: unknown, saved?: SavedRef | null): Promise<void>;
  addAskResult(): void;
  openFresh(): void;
  runSql(sql: string): Promise<import('../lib/queryJob').QueryResult>;
}

/** The saved dashboard a document on the canvas came from. */
export interface SavedRef {
  id: number;
  name: string;
  description?: string | null;
}

export const NO_ASK_RESULT = 'No Ask result available yet. Run a query in Ask first.';
export const ADDED_ASK_RESULT = 'Added current Ask result to dashboard';

type Session = { epoch?: number; engineKind?: string } | null | undefined;
const readSession = () => invokeQuiet<{ epoch?: number; engineKind?: string }>('get_analytical_session');

async function runSql(sql: string, shouldCancel?: () => boolean, sessionRead: Promise<Session> = readSession()) {
  const session = await sessionRead;
  return runQueryJob(
    sql,
    {
      invoke: (...call) => invoke(...call),
      engineKind: session?.engineKind ?? null,
      sessionEpoch: typeof session?.epoch === 'number' ? session.epoch : null,
      readOnly: true,
    },
    shouldCancel,
  );
}

/** The run's outside world: the bridge, the Ask runner's counter and chat, the dashboard store. */
function bridgeRunDeps(shellRef: { readonly current: DashboardShellInputs }): RunDeps {
  const host = shellRef.current.askHost;
  // One read of the session serves every widget of the run. It is asked for
  // at once, beside the run's first checks, rather than when the first widget
  // is ready to submit, where it would add a round trip before every query.
  const session = readSession();
  return {
    invoke: (...call) => invoke(...call),
    now: () => Date.now(),
    random: () => Math.random(),
    schemaText: () => host.runner.readSchemaText(),
    counter: () => host.runner.counter,
    bumpCounter: () => host.runner.bumpCounter(),
    lastSignature: widgetResultSignature,
    runQuery: (sql, shouldCancelQuery) => runSql(sql, shouldCancelQuery, session),
    appendSystem: (t) => host.appendChat('system', t),
    canvas: {
      show: (ws) => dashboardStore.setAfterRequests({ widgets: ws }),
      // The run calls this while it is the latest; drawn a little later, the
      // answer is dropped should a newer run or turn have started meanwhile.
      update: (w) => {
        const turn = host.runner.counter;
        dashboardStore.answerWidget(w, () => host.runner.counter === turn);
      },
      open: () => shellRef.current.openView(),
    },
  };
}

/** The Ask result as a table-or-chart widget, or null when it has no rows. */
function askResultWidget(current: AskHost['askResult']): Widget | null {
  const rows = current.result?.rows;
  if (!current.result || !Array.isArray(rows) || rows.length === 0) return null;
  return {
    id: newWidgetId(Date.now(), Math.random),
    sql: current.sql.trim() || '-- Added from Ask result',
    chartType: current.chartType ? canonicalType(current.chartType) : 'table',
    title: `Ask result ${new Date().toLocaleTimeString()}`,
    queryResult: current.result,
    loading: false,
    error: null,
    styleOverrides: {},
  };
}

/** Lends the Ask turn the run of a generated dashboard and a fresh canvas. */
function useAskDashboardHooks(askHost: AskHost, run: DashboardController['run'], openFresh: () => void) {
  useEffect(() => {
    const hooks: DashboardHooks = {
      run: async (widgets, runNumber, shouldCancel) => {
        // A generated dashboard is a new document: saving it must not write over the one it replaced.
        dashboardStore.set({ savedId: null });
        const summary = await run(
          widgets.map((w) => ({ ...w })),
          runNumber,
          shouldCancel,
        );
        return { widgets: summary.widgets, firstWidgetMs: summary.firstWidgetMs, executorSummary: executorSummary(summary.widgets) };
      },
      openFresh,
    };
    askHost.runner.attachDashboard(hooks);
    return () => askHost.runner.attachDashboard(null);
  }, [askHost.runner, run, openFresh]);
}

export function useDashboards(shell: DashboardShellInputs): DashboardController {
  const shellRef = useRef(shell);
  shellRef.current = shell;
  const { askHost } = shell;

  const run = useCallback(
    (widgets: readonly unknown[], runNumber?: number, shouldCancel?: () => boolean) => runDashboard(widgets, bridgeRunDeps(shellRef), runNumber, shouldCancel),
    [],
  );

  const refresh = useCallback(async () => {
    const widgets = dashboardStore.getState().widgets ?? [];
    if (widgets.length === 0) return;
    await run(widgets);
  }, [run]);

  const load = useCallback(
    async (raw: unknown, saved?: SavedRef | null) => {
      const s = shellRef.current;
      const doc = normaliseDocument(raw, s.themeMode, s.palette, Date.now(), Math.random);
      dashboardStore.set({
        style: doc.ui,
        name: saved ? saved.name : doc.meta.name,
        description: saved ? (saved.description ?? null) : doc.meta.description,
        createdAt: doc.meta.createdAt,
        savedId: saved?.id ?? null,
        drillPaths: {},
      });
      s.applyAppearance(doc.ui.themeMode, doc.ui.palette);
      const summary = await run(doc.widgets);
      const links = siblingLinks(summary.widgets);
      dashboardStore.set({ widgets: summary.widgets.map((w, i) => ({ ...w, siblingLinks: links[i] })) });
      s.openView();
    },
    [run],
  );

  const addAskResult = useCallback(() => {
    const s = shellRef.current;
    const widget = askResultWidget(s.askHost.askResult);
    if (!widget) {
      s.toast(NO_ASK_RESULT, 'warning');
      return;
    }
    dashboardStore.setWidgets((ws) => [...ws, widget]);
    s.openView();
    s.toast(ADDED_ASK_RESULT, 'success');
  }, []);

  const openFresh = useCallback(() => {
    dashboardStore.set({ widgets: [], name: undefined, description: null, createdAt: undefined, savedId: null, drillPaths: {} });
    shellRef.current.openView();
  }, []);

  const controller = useMemo<DashboardController>(() => ({ run, refresh, load, addAskResult, openFresh, runSql: (sql) => runSql(sql) }), [run, refresh, load, addAskResult, openFresh]);

  useAskDashboardHooks(askHost, run, openFresh);

  return controller;
}
