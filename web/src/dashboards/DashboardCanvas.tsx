// The dashboard canvas: summary bar, toolbar, cross-filter, personalization
// panel and the draggable, resizable grid of widget cards with their dialogs.
import { Component, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Alert, Box, Button, Chip, Menu, MenuItem, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import ReactGridLayout, { useContainerWidth, verticalCompactor, type Layout } from 'react-grid-layout';
import 'react-grid-layout/css/styles.css';
import 'react-resizable/css/styles.css';
import { errorText, invoke } from '../lib/bridge';
import { widgetInsightPrompt, reportAnnotationPrompt } from '../ask/prompts';
import type { ThemeMode } from '../charts/palettes';
import { EXAMPLE_PROMPTS } from '../ask/askViewLogic';
import { applyLayout, drillPrompt, gridColumns, gridItems, gridMargin, rowHeight, visibleWidgets, widgetSummary } from './canvasLogic';
import { currentDocument, defaultStyle, mergeStyle, queueInput, storedForm, type StyleSettings, type Widget } from './document';
import { dashboardStore, useDashboardState } from './store';
import type { DashboardController } from './useDashboards';
import { DRAG_HANDLE_CLASS, WidgetCard } from './WidgetCard';
import { InsightModal, LineageDialog, SaveDialog, WidgetEditor } from './dialogs';
import { PersonalizationPanel, type StyleProfile } from './PersonalizationPanel';
import { writeReport, type ReportWidget } from './pdf/report';
import { captureElement, jspdfWriter } from './pdf/jspdfWriter';
import { finishWidget } from './run';
import { CompareSnapshotsDialog } from '../build/CompareSnapshotsDialog';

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

class GridFallback extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(e: unknown) {
    console.error('[dashboard] grid layout failed; showing a plain grid', e);
  }
  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

export function DashboardCanvas(props: CanvasShell) {
  const { controller } = props;
  const state = useDashboardState();
  const widgets = state.widgets ?? [];
  const style = state.style;
  const layout = style.layout;
  const [filterMode, setFilterMode] = useState<'all' | 'failed'>('all');
  const [diffOpen, setDiffOpen] = useState(false);
  const [filter, setFilter] = useState({ column: '', contains: '' });
  const [showDetails, setShowDetails] = useState(false);
  const [showFilter, setShowFilter] = useState(false);
  const [showPanel, setShowPanel] = useState(false);
  const saveOpen = state.saveOpen;
  const setSaveOpen = (open: boolean) => dashboardStore.set({ saveOpen: open });
  const [exporting, setExporting] = useState(false);
  const [queueing, setQueueing] = useState(false);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const [editing, setEditing] = useState<Widget | null>(null);
  const [lineageOf, setLineageOf] = useState<Widget | null>(null);
  const [insight, setInsight] = useState<{ title: string; summary: string } | null>(null);
  const [profiles, setProfiles] = useState<StyleProfile[]>([]);
  const [activeProfile, setActiveProfile] = useState<number | null>(null);
  const { width, containerRef, mounted } = useContainerWidth();

  const summary = widgetSummary(widgets);
  const shown = useMemo(() => visibleWidgets(widgets, filterMode, filter), [widgets, filterMode, filter]);
  const items = useMemo(() => gridItems(shown, layout), [shown, layout]);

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

  // Esc leaves focus mode, as its tooltip says.
  useEffect(() => {
    if (!props.focusMode) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.setFocusMode(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.focusMode, props.setFocusMode]); // eslint-disable-line react-hooks/exhaustive-deps

  const setStyle = (next: StyleSettings) => dashboardStore.set({ style: next });
  const doc = (name?: string, description?: string | null) => {
    const d = currentDocument({ ...style, themeMode: props.mode, palette: props.palette }, widgets, Date.now(), name, description);
    if (state.createdAt) d.meta.createdAt = state.createdAt;
    return d;
  };

  const save = async (name: string, description: string) => {
    const configuration = JSON.stringify(storedForm(doc(name, description.trim() ? description : null)));
    const id = await invoke<number>('save_dashboard', { name, description: description.trim() ? description : null, configuration });
    props.pushCommand({ command: 'save_dashboard', summary: 'saved', ok: true });
    props.pushTrace({ level: 'info', message: 'Dashboard saved to workspace', detail: `dashboardId=${id}` });
    props.appendChat('system', '✅ Dashboard saved successfully!');
    dashboardStore.set((s) => ({ savedVersion: s.savedVersion + 1 }));
  };

  const queue = async () => {
    setMenu(null);
    setQueueing(true);
    try {
      // The proposal is the layout, not a named saved row: the document goes without its name.
      await invoke('enqueue_unified_proposal', { input: queueInput(doc()) });
      props.appendChat('system', QUEUED_LINE);
    } catch (e) {
      props.appendChat('system', `Could not queue dashboard for approval: ${errorText(e)}`);
    } finally {
      setQueueing(false);
    }
  };

  const exportPdf = async () => {
    setMenu(null);
    if (widgets.length === 0) return;
    setExporting(true);
    try {
      await new Promise((r) => setTimeout(r, 500));
      const d = doc(state.name, state.description);
      const report = {
        title: d.meta.name || 'Korvudb Dashboard Report',
        subtitle: d.meta.description || 'Apple-native executive analytics export',
        generatedAtIso: new Date().toISOString(),
        widgets: d.widgets.map((w): ReportWidget => ({ id: w.id, title: w.title, chartType: w.chartType, sql: w.sql, queryResult: w.queryResult ?? null })),
        palette: props.palette,
        mode: props.mode,
      };
      const byId = new Map(d.widgets.map((w) => [w.id, w]));
      await writeReport(report, {
        writer: jspdfWriter(),
        capture: async (id) => {
          const el = document.getElementById(`widget-${id}`);
          return el ? captureElement(el) : null;
        },
        insight: (w) => narrative(byId.get(w.id)!, reportAnnotationPrompt(promptWidget(byId.get(w.id)!))),
        onProgress: (p) => props.appendChat('system', `📄 ${p.detail} (${p.step}/${p.total})`),
        formatTime: (iso) => new Date(iso).toLocaleString(),
        formatNumber: (n) => n.toLocaleString(undefined, { maximumFractionDigits: 2 }),
      });
      props.appendChat('system', '✅ Premium dashboard PDF exported successfully.');
    } catch (e) {
      console.error('[dashboard] PDF export failed', e);
      window.alert('Failed to generate PDF. Check console for details.');
    } finally {
      setExporting(false);
    }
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

  const drillPaths = state.drillPaths;
  const card = (w: Widget) => (
    <WidgetCard
      widget={w}
      layout={layout}
      mode={props.mode}
      palette={props.palette}
      showDetails={showDetails}
      drillPath={drillPaths[w.id] ?? []}
      onEdit={() => setEditing(widgets.find((x) => x.id === w.id) ?? w)}
      onExplain={() => void explain(w)}
      onLineage={() => setLineageOf(w)}
      onDelete={() => dashboardStore.setWidgets((ws) => ws.filter((x) => x.id !== w.id))}
      onDrill={(dimension, value) => {
        props.setChatInput(drillPrompt(w.title, dimension, value));
        dashboardStore.set((s) => ({ drillPaths: { ...s.drillPaths, [w.id]: [...(s.drillPaths[w.id] ?? []), { dimension, value }] } }));
      }}
      onUnwind={(level) => dashboardStore.set((s) => ({ drillPaths: { ...s.drillPaths, [w.id]: (s.drillPaths[w.id] ?? []).slice(0, level) } }))}
    />
  );

  const cols = gridColumns(layout);
  const margin = gridMargin(layout);
  const plain = (
    <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`, gap: `${margin}px`, gridAutoRows: `minmax(${rowHeight(layout)}px, auto)` }}>
      {shown.map((w) => (
        <Box key={w.id}>{card(w)}</Box>
      ))}
    </Box>
  );

  const dialogs = (
    <>
      <WidgetEditor
        widget={editing}
        onClose={() => setEditing(null)}
        onApply={(w) => {
          dashboardStore.updateWidget(w);
          setEditing(null);
        }}
        onRerun={rerun}
      />
      <LineageDialog widget={lineageOf} onClose={() => setLineageOf(null)} />
      <InsightModal insight={insight} onClose={() => setInsight(null)} />
      <SaveDialog open={saveOpen} onClose={() => setSaveOpen(false)} onSave={save} />
    </>
  );

  if (widgets.length === 0) {
    return (
      <Paper variant="outlined" sx={{ p: 4, textAlign: 'center' }} data-testid="dashboard-empty">
        <Typography variant="h6">No dashboard tiles yet</Typography>
        <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
          Use Dashboard Composer above, or generate a story dashboard when your catalog and insights are ready.
        </Typography>
        <Stack direction="row" spacing={1} sx={{ justifyContent: 'center', mb: 2 }}>
          <Button variant="contained" onClick={props.openExplore}>
            Open Explore
          </Button>
          <Button onClick={props.openConnect}>Connect data</Button>
        </Stack>
        <Stack direction="row" spacing={1} sx={{ justifyContent: 'center', flexWrap: 'wrap', rowGap: 1 }}>
          {EXAMPLE_PROMPTS.map((ex) => (
            <Chip key={ex.label} label={ex.label} onClick={() => props.setChatInput(ex.prompt)} />
          ))}
        </Stack>
        {dialogs}
      </Paper>
    );
  }

  return (
    <Box data-testid="dashboard-canvas">
      <Stack direction="row" spacing={1} sx={{ mb: 1.5, flexWrap: 'wrap', rowGap: 1 }} data-testid="dashboard-summary">
        <Chip size="small" label={`${summary.total} widgets`} />
        <Chip size="small" label={`viewing ${shown.length}`} />
        <Chip size="small" label={`${summary.charts} charts`} />
        <Chip size="small" color={summary.errors > 0 ? 'error' : 'default'} label={`${summary.errors} errors`} />
        <Chip size="small" color={summary.loading > 0 ? 'warning' : 'default'} label={`${summary.loading} running`} />
        <Chip size="small" label={`${summary.rows.toLocaleString()} rows`} />
      </Stack>
      <Stack direction="row" spacing={1} sx={{ mb: 1.5, flexWrap: 'wrap', rowGap: 1, alignItems: 'center' }} data-testid="dashboard-toolbar">
        <Button variant="contained" size="small" disabled={summary.loading > 0 || widgets.length === 0} onClick={() => void controller.refresh()}>
          Refresh
        </Button>
        <Button size="small" variant="outlined" onClick={() => setSaveOpen(true)}>
          Save
        </Button>
        {summary.errors > 0 && (
          <Button size="small" color="error" variant={filterMode === 'failed' ? 'contained' : 'outlined'} onClick={() => setFilterMode((m) => (m === 'failed' ? 'all' : 'failed'))}>
            {filterMode === 'failed' ? 'Showing failed' : 'Failed only'}
          </Button>
        )}
        <Tooltip title={layout.headerDensity === 'compact' ? 'Switch to comfortable density' : 'Switch to compact density'}>
          <Button size="small" onClick={() => setStyle({ ...style, layout: { ...layout, headerDensity: layout.headerDensity === 'compact' ? 'comfortable' : 'compact' } })}>
            {layout.headerDensity === 'compact' ? 'Compact' : 'Comfortable'}
          </Button>
        </Tooltip>
        <Tooltip title={showDetails ? 'Hide per-widget lineage & narrative' : 'Show per-widget lineage & narrative'}>
          <Button size="small" onClick={() => setShowDetails((d) => !d)}>
            Details
          </Button>
        </Tooltip>
        <Tooltip title={props.focusMode ? 'Exit focus (Esc)' : 'Focus dashboard canvas — hide all chrome'}>
          <Button size="small" onClick={() => props.setFocusMode(!props.focusMode)}>
            {props.focusMode ? 'Exit focus' : 'Focus'}
          </Button>
        </Tooltip>
        <Tooltip title={showFilter ? 'Hide cross-filter' : 'Cross-filter client-side tables'}>
          <Button size="small" onClick={() => setShowFilter((f) => !f)}>
            Filter
          </Button>
        </Tooltip>
        <Button size="small" onClick={(e) => setMenu(e.currentTarget)} aria-haspopup="menu">
          More actions
        </Button>
        <Menu anchorEl={menu} open={!!menu} onClose={() => setMenu(null)}>
          <MenuItem
            disabled={filterMode === 'all' && !filter.column && !filter.contains}
            onClick={() => {
              setFilterMode('all');
              setFilter({ column: '', contains: '' });
              setMenu(null);
            }}
          >
            Show all widgets
          </MenuItem>
          <MenuItem
            onClick={() => {
              setShowPanel((p) => !p);
              setMenu(null);
            }}
          >
            {showPanel ? 'Hide personalization panel' : 'Show personalization panel'}
          </MenuItem>
          <MenuItem disabled={exporting} onClick={() => void exportPdf()}>
            {exporting ? 'Generating…' : 'Export PDF'}
          </MenuItem>
          <MenuItem disabled={queueing || summary.loading > 0} onClick={() => void queue()}>
            {queueing ? 'Queueing…' : 'Queue for approval'}
          </MenuItem>
          <MenuItem
            onClick={() => {
              setMenu(null);
              setDiffOpen(true);
            }}
          >
            Snapshot diff
          </MenuItem>
        </Menu>
        <CompareSnapshotsDialog open={diffOpen} onClose={() => setDiffOpen(false)} />
      </Stack>
      {showFilter && (
        <Paper variant="outlined" sx={{ p: 1.5, mb: 1.5 }} data-testid="cross-filter">
          <Typography variant="caption" sx={{ display: 'block', mb: 1 }}>
            Cross-filter (client-side tables)
          </Typography>
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
            <TextField size="small" label="Column name" value={filter.column} onChange={(e) => setFilter({ ...filter, column: e.target.value })} />
            <TextField size="small" label="Contains (case-insensitive)" value={filter.contains} onChange={(e) => setFilter({ ...filter, contains: e.target.value })} />
            <Button size="small" onClick={() => setFilter({ column: '', contains: '' })}>
              Clear
            </Button>
          </Stack>
        </Paper>
      )}
      {showPanel && (
        <PersonalizationPanel
          style={style}
          widgets={widgets}
          mode={props.mode}
          palette={props.palette}
          profiles={profiles}
          activeProfileId={activeProfile}
          onStyle={setStyle}
          onPalette={(key) => {
            props.setPalette(key);
            setStyle({ ...style, palette: key });
          }}
          onModeAndPalette={(mode, palette) => {
            props.setMode(mode === 'light' ? 'light' : 'dark');
            props.setPalette(palette);
          }}
          onProfile={(p) => void applyProfile(p)}
          onSaveProfile={() => void saveProfile()}
          onReset={() => {
            const d = defaultStyle();
            setStyle(d);
            props.setMode(d.themeMode === 'light' ? 'light' : 'dark');
            props.setPalette(d.palette);
          }}
        />
      )}
      {shown.length === 0 ? (
        <Alert severity="info">No widgets match the current filter. Switch to "All widgets" to see everything.</Alert>
      ) : (
        <Box ref={containerRef} data-testid="dashboard-grid">
          <GridFallback fallback={plain}>
            {mounted && (
              <ReactGridLayout
                width={width}
                layout={items as unknown as Layout}
                gridConfig={{ cols, rowHeight: rowHeight(layout), margin: [margin, margin], containerPadding: [0, 0] }}
                dragConfig={{ enabled: true, handle: `.${DRAG_HANDLE_CLASS}`, cancel: 'button' }}
                resizeConfig={{ enabled: true, handles: ['se'] }}
                compactor={verticalCompactor}
                onLayoutChange={(next: Layout) => filterMode === "all" && dashboardStore.setWidgets((ws) => applyLayout(ws, next as unknown as Array<{ i: string; x: number; y: number; w: number; h: number }>, layout))}
              >
                {shown.map((w) => (
                  <div key={w.id} data-grid-item={w.id}>
                    {card(w)}
                  </div>
                ))}
              </ReactGridLayout>
            )}
          </GridFallback>
        </Box>
      )}
      {dialogs}
    </Box>
  );
}
