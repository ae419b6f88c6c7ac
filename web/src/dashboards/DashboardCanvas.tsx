// The dashboard canvas: summary bar, toolbar, cross-filter, personalization
// panel and the draggable, resizable grid of widget cards with their dialogs.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Box } from '@mui/material';
import { useContainerWidth } from 'react-grid-layout';
import 'react-grid-layout/css/styles.css';
import 'react-resizable/css/styles.css';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { widgetInsightPrompt, reportAnnotationPrompt } from '../ask/prompts';
import type { ThemeMode } from '../charts/palettes';
import { drillPrompt, visibleWidgets, widgetSummary } from './canvasLogic';
import { currentDocument, defaultStyle, mergeStyle, queueInput, storedForm, type StyleSettings, type Widget } from './document';
import { dashboardStore, useDashboardState } from './store';
import type { DashboardController } from './useDashboards';
import { WidgetCard } from './WidgetCard';
import { InsightModal, LineageDialog, SaveDialog, WidgetEditor } from './dialogs';
import { PersonalizationPanel, type StyleProfile } from './PersonalizationPanel';
import { writeReport, type ReportWidget } from './pdf/report';
import { captureElement, jspdfWriter } from './pdf/jspdfWriter';
import { finishWidget } from './run';
import { CanvasGrid, CanvasToolbar, CrossFilterBar, EmptyCanvas, SummaryChips, useCanvasView } from './CanvasParts';

export const QUEUED_LINE =
  '📋 Dashboard queued for approval. Open **Agent Controls → Proposals**, review the diff, then approve to save and capture a layout snapshot.';

export interface CanvasShell {
  controller: DashboardController;
  mode: ThemeMode;
  palette: string;
  setMode(mode: ThemeMode): void;
  setPalette(key: string): void;
  appendChat(role: 'system' | 'ai', text: string): void;
  setChatInput(text: string): void;
  pushTrace(e: { level: 'info' | 'warn' | 'error'; message: string; detail?: string; spanKind?: string }): void;
  pushCommand(e: { command: string; summary: string; ok?: boolean }): void;
  focusMode: boolean;
  setFocusMode(on: boolean): void;
  openExplore(): void;
  openConnect(): void;
  toast(text: string, severity: 'success' | 'info' | 'warning' | 'error'): void;
}

/** Sample rows the narrative command reads beside the prompt. */
const widgetsContext = (w: Widget) => JSON.stringify([{ title: w.title, type: w.chartType, rows: (w.queryResult?.rows ?? []).slice(0, 20) }]);
const promptWidget = (w: Widget) => ({ title: w.title, chartType: w.chartType, xAxis: w.axisSpec?.x ?? null, yAxis: w.axisSpec?.y ?? null, result: w.queryResult ?? null });
const narrative = (w: Widget, prompt: string) => invoke<unknown>('generate_narrative', { widgetsContext: widgetsContext(w), narrativePrompt: prompt }).then((a) => (typeof a === 'string' ? a : ''));

/** Writes the dashboard as a PDF report: each widget's capture, its numbers and a narrative of it. */
async function exportDashboardPdf(makeDoc: () => ReturnType<typeof currentDocument>, shell: Pick<CanvasShell, 'palette' | 'mode' | 'appendChat'>) {
  try {
    await new Promise((r) => setTimeout(r, 500));
    const d = makeDoc();
    const report = {
      title: d.meta.name || 'Korvudb Dashboard Report',
      subtitle: d.meta.description || 'Apple-native executive analytics export',
      generatedAtIso: new Date().toISOString(),
      widgets: d.widgets.map((w): ReportWidget => ({ id: w.id, title: w.title, chartType: w.chartType, sql: w.sql, queryResult: w.queryResult ?? null })),
      palette: shell.palette,
      mode: shell.mode,
    };
    const byId = new Map(d.widgets.map((w) => [w.id, w]));
    await writeReport(report, {
      writer: jspdfWriter(),
      capture: async (id) => {
        const el = document.getElementById(`widget-${id}`);
        return el ? captureElement(el) : null;
      },
      insight: (w) => narrative(byId.get(w.id)!, reportAnnotationPrompt(promptWidget(byId.get(w.id)!))),
      onProgress: (p) => shell.appendChat('system', `📄 ${p.detail} (${p.step}/${p.total})`),
      formatTime: (iso) => new Date(iso).toLocaleString(),
      formatNumber: (n) => n.toLocaleString(undefined, { maximumFractionDigits: 2 }),
    });
    shell.appendChat('system', '✅ Premium dashboard PDF exported successfully.');
  } catch (e) {
    console.error('[dashboard] PDF export failed', e);
    window.alert('Failed to generate PDF. Check console for details.');
  }
}

/** The stored style profiles, the active one, and applying or saving one. */
function useStyleProfiles(props: CanvasShell, style: StyleSettings, setStyle: (next: StyleSettings) => void) {
  const [profiles, setProfiles] = useState<StyleProfile[]>([]);
  const [activeProfile, setActiveProfile] = useState<number | null>(null);
  const loadProfiles = useCallback(() => {
    invoke<StyleProfile[]>('list_style_profiles')
      .then((p) => {
        const list = Array.isArray(p) ? p : [];
        setProfiles(list);
        const active = list.find((x) => x.is_active === 1);
        if (active?.id !== undefined) setActiveProfile(active.id);
      })
      .catch((e) => console.warn('[dashboard] style profiles', e));
  }, []);
  useEffect(() => loadProfiles(), [loadProfiles]);

  const applyProfile = async (p: StyleProfile) => {
    try {
      const parsed = JSON.parse(p.payload) as Record<string, unknown>;
      const next = mergeStyle(parsed, typeof parsed.themeMode === 'string' ? parsed.themeMode : props.mode, typeof parsed.palette === 'string' ? parsed.palette : props.palette);
      setStyle(next);
      props.setMode(next.themeMode === 'light' ? 'light' : 'dark');
      props.setPalette(next.palette);
      if (typeof p.id === 'number') {
        setActiveProfile(p.id);
        await invoke('set_active_style_profile', { id: p.id });
      }
      props.appendChat('system', `Applied style profile: ${p.name}`);
    } catch (e) {
      props.appendChat('system', `Failed to apply style profile: ${errorText(e)}`);
    }
  };

  const saveProfile = async () => {
    try {
      await invoke('save_style_profile', {
        name: `Profile ${new Date().toLocaleTimeString()}`,
        payload: JSON.stringify({ ...style, themeMode: props.mode, palette: props.palette }),
      });
      loadProfiles();
    } catch (e) {
      props.appendChat('system', `Failed to save style profile: ${errorText(e)}`);
    }
  };

  return { profiles, activeProfile, applyProfile, saveProfile };
}

/** Esc leaves focus mode, as its tooltip says. */
function useEscLeavesFocus(focusMode: boolean, setFocusMode: (on: boolean) => void) {
  useEffect(() => {
    if (!focusMode) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setFocusMode(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [focusMode, setFocusMode]);
}

/**
 * The canvas's own actions on the document in view: save, queue for approval,
 * PDF export, a widget's insight and a widget's re-run from its editor.
 */
function useCanvasActions(props: CanvasShell, setEditing: (w: Widget | null) => void) {
  const { controller } = props;
  const state = useDashboardState();
  const widgets = state.widgets ?? [];
  const style = state.style;
  const queueing = useCommand<void>();
  const exporting = useCommand<void>();
  const [insight, setInsight] = useState<{ title: string; summary: string } | null>(null);
  const doc = (name?: string, description?: string | null) => {
    const d = currentDocument({ ...style, themeMode: props.mode, palette: props.palette }, widgets, Date.now(), name, description);
    if (state.createdAt) d.meta.createdAt = state.createdAt;
    return d;
  };

  // Save writes over the saved dashboard on the canvas; a copy (Save as, or a
  // document never saved) becomes a new one, which is then the one on the canvas.
  const save = async (name: string, description: string, copy: boolean) => {
    const kept = description.trim() ? description : null;
    const configuration = JSON.stringify(storedForm(doc(name, kept)));
    const over = copy ? null : state.savedId;
    const id = await invoke<number>('save_dashboard', { ...(over !== null ? { id: over } : {}), name, description: kept, configuration });
    props.pushCommand({ command: 'save_dashboard', summary: over !== null ? 'updated' : 'saved', ok: true });
    props.pushTrace({ level: 'info', message: 'Dashboard saved to workspace', detail: `dashboardId=${id}` });
    props.appendChat('system', '✅ Dashboard saved successfully!');
    dashboardStore.set((s) => ({ savedVersion: s.savedVersion + 1, savedId: id, name, description: kept }));
  };

  const queue = async () => {
    await queueing.track(async () => {
      try {
        // The proposal is the layout, not a named saved row: the document goes without its name.
        await invoke('enqueue_unified_proposal', { input: queueInput(doc()) });
        props.appendChat('system', QUEUED_LINE);
      } catch (e) {
        props.appendChat('system', `Could not queue dashboard for approval: ${errorText(e)}`);
      }
    });
  };

  const exportPdf = async () => {
    if (widgets.length === 0) return;
    await exporting.track(() => exportDashboardPdf(() => doc(state.name, state.description), props));
  };

  const explain = async (w: Widget) => {
    props.appendChat('system', `Analyzing insights for ${w.title}...`);
    try {
      const text = await narrative(w, widgetInsightPrompt(promptWidget(w)));
      setInsight({ title: w.title, summary: text });
    } catch (e) {
      console.warn('[dashboard] explain failed', e);
    }
  };

  const rerun = async (copy: Widget) => {
    dashboardStore.updateWidget({ ...copy, loading: true, error: null });
    setEditing(null);
    try {
      const result = await controller.runSql(copy.sql);
      dashboardStore.updateWidget(finishWidget(copy, result));
    } catch (e) {
      dashboardStore.updateWidget({ ...copy, loading: false, error: errorText(e) });
    }
  };

  return { exporting: exporting.pending, queueing: queueing.pending, insight, setInsight, save, queue, exportPdf, explain, rerun };
}

const NO_DRILL: Array<{ dimension: string; value: string }> = [];

/**
 * Draws one widget's card. Cards keep the handlers of the render that last
 * drew them: these read the canvas's latest state and widget when they are called.
 */
function useCardRenderer(
  props: CanvasShell,
  actions: ReturnType<typeof useCanvasActions>,
  showDetails: boolean,
  setEditing: (w: Widget | null) => void,
  setLineageOf: (w: Widget | null) => void,
) {
  const state = useDashboardState();
  const layout = state.style.layout;
  const latest = useRef({ props, actions });
  latest.current = { props, actions };
  const current = (w: Widget) => (dashboardStore.getState().widgets ?? []).find((x) => x.id === w.id) ?? w;
  return (w: Widget) => (
    <WidgetCard
      widget={w}
      layout={layout}
      mode={props.mode}
      palette={props.palette}
      showDetails={showDetails}
      drillPath={state.drillPaths[w.id] ?? NO_DRILL}
      onEdit={() => setEditing(current(w))}
      onExplain={() => void latest.current.actions.explain(current(w))}
      onLineage={() => setLineageOf(current(w))}
      onDelete={() => dashboardStore.setWidgets((ws) => ws.filter((x) => x.id !== w.id))}
      onDrill={(dimension, value) => {
        latest.current.props.setChatInput(drillPrompt(current(w).title, dimension, value));
        dashboardStore.set((s) => ({ drillPaths: { ...s.drillPaths, [w.id]: [...(s.drillPaths[w.id] ?? []), { dimension, value }] } }));
      }}
      onUnwind={(level) => dashboardStore.set((s) => ({ drillPaths: { ...s.drillPaths, [w.id]: (s.drillPaths[w.id] ?? []).slice(0, level) } }))}
    />
  );
}

export function DashboardCanvas(props: CanvasShell) {
  const state = useDashboardState();
  const widgets = state.widgets ?? [];
  const style = state.style;
  const layout = style.layout;
  const view = useCanvasView();
  const setSaveOpen = (open: boolean) => dashboardStore.set({ saveOpen: open });
  const [editing, setEditing] = useState<Widget | null>(null);
  const [lineageOf, setLineageOf] = useState<Widget | null>(null);
  const container = useContainerWidth();
  const setStyle = (next: StyleSettings) => dashboardStore.set({ style: next });
  const styles = useStyleProfiles(props, style, setStyle);
  useEscLeavesFocus(props.focusMode, props.setFocusMode);
  const actions = useCanvasActions(props, setEditing);

  const summary = widgetSummary(widgets);
  const shown = useMemo(() => visibleWidgets(widgets, view.filterMode, view.filter), [widgets, view.filterMode, view.filter]);
  const card = useCardRenderer(props, actions, view.showDetails, setEditing, setLineageOf);

  const dialogs = (
    <CanvasDialogs
      editing={editing}
      setEditing={setEditing}
      lineageOf={lineageOf}
      setLineageOf={setLineageOf}
      actions={actions}
      saveOpen={state.saveOpen}
      setSaveOpen={setSaveOpen}
      openName={state.name}
      openDescription={state.description}
      savedId={state.savedId}
    />
  );

  if (widgets.length === 0) {
    return <EmptyCanvas openExplore={props.openExplore} openConnect={props.openConnect} setChatInput={props.setChatInput} dialogs={dialogs} />;
  }

  return (
    <Box data-testid="dashboard-canvas">
      <SummaryChips summary={summary} shown={shown.length} />
      <CanvasToolbar
        view={view}
        summary={summary}
        widgetCount={widgets.length}
        style={style}
        setStyle={setStyle}
        focusMode={props.focusMode}
        setFocusMode={props.setFocusMode}
        actions={actions}
        onRefresh={() => props.controller.refresh()}
        onSave={() => setSaveOpen(true)}
      />
      {view.showFilter && <CrossFilterBar filter={view.filter} setFilter={view.setFilter} />}
      {view.showPanel && <CanvasPersonalization props={props} style={style} setStyle={setStyle} widgets={widgets} styles={styles} />}
      {shown.length === 0 ? (
        <Alert severity="info">No widgets match the current filter. Switch to "All widgets" to see everything.</Alert>
      ) : (
        <CanvasGrid shown={shown} layout={layout} filterMode={view.filterMode} card={card} container={container} />
      )}
      {dialogs}
    </Box>
  );
}

function CanvasPersonalization(p: {
  props: CanvasShell;
  style: StyleSettings;
  setStyle(next: StyleSettings): void;
  widgets: Widget[];
  styles: ReturnType<typeof useStyleProfiles>;
}) {
  const { props, style, setStyle, widgets } = p;
  return (
    <PersonalizationPanel
      style={style}
      widgets={widgets}
      mode={props.mode}
      palette={props.palette}
      profiles={p.styles.profiles}
      activeProfileId={p.styles.activeProfile}
      onStyle={setStyle}
      onPalette={(key) => {
        props.setPalette(key);
        setStyle({ ...style, palette: key });
      }}
      onModeAndPalette={(mode, palette) => {
        props.setMode(mode === 'light' ? 'light' : 'dark');
        props.setPalette(palette);
      }}
      onProfile={(x) => void p.styles.applyProfile(x)}
      onSaveProfile={() => void p.styles.saveProfile()}
      onReset={() => {
        const d = defaultStyle();
        setStyle(d);
        props.setMode(d.themeMode === 'light' ? 'light' : 'dark');
        props.setPalette(d.palette);
      }}
    />
  );
}

function CanvasDialogs(props: {
  editing: Widget | null;
  setEditing(w: Widget | null): void;
  lineageOf: Widget | null;
  setLineageOf(w: Widget | null): void;
  actions: ReturnType<typeof useCanvasActions>;
  saveOpen: boolean;
  setSaveOpen(open: boolean): void;
  openName?: string;
  openDescription: string | null;
  savedId: number | null;
}) {
  const { actions, setEditing } = props;
  return (
    <>
      <WidgetEditor
        widget={props.editing}
        onClose={() => setEditing(null)}
        onApply={(w) => {
          dashboardStore.updateWidget(w);
          setEditing(null);
        }}
        onRerun={actions.rerun}
      />
      <LineageDialog widget={props.lineageOf} onClose={() => props.setLineageOf(null)} />
      <InsightModal insight={actions.insight} onClose={() => actions.setInsight(null)} />
      <SaveDialog
        open={props.saveOpen}
        onClose={() => props.setSaveOpen(false)}
        onSave={actions.save}
        openName={props.openName}
        openDescription={props.openDescription}
        savedId={props.savedId}
      />
    </>
  );
}
