import { Component, useMemo, useState, type ReactNode } from 'react';
import { Box, Button, Chip, Menu, MenuItem, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import ReactGridLayout, { verticalCompactor, type Layout, type UseContainerWidthResult } from 'react-grid-layout';
import { EXAMPLE_PROMPTS } from '../ask/askViewLogic';
import { CompareSnapshotsDialog } from '../build/CompareSnapshotsDialog';
import { applyLayout, gridColumns, gridMargin, gridItems, rowHeight, widgetSummary } from './canvasLogic';
import type { StyleSettings, Widget } from './document';
import { dashboardStore } from './store';
import { DRAG_HANDLE_CLASS } from './WidgetCard';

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

export type CrossFilter = { column: string; contains: string };

/** What the canvas shows: all or failed widgets, the cross-filter, per-widget details and the personalization panel. */
export function useCanvasView() {
  const [filterMode, setFilterMode] = useState<'all' | 'failed'>('all');
  const [filter, setFilter] = useState<CrossFilter>({ column: '', contains: '' });
  const [showDetails, setShowDetails] = useState(false);
  const [showFilter, setShowFilter] = useState(false);
  const [showPanel, setShowPanel] = useState(false);
  return { filterMode, setFilterMode, filter, setFilter, showDetails, setShowDetails, showFilter, setShowFilter, showPanel, setShowPanel };
}

export type CanvasView = ReturnType<typeof useCanvasView>;

export function EmptyCanvas(props: { openExplore(): void; openConnect(): void; setChatInput(text: string): void; dialogs: ReactNode }) {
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
      {props.dialogs}
    </Paper>
  );
}

export function SummaryChips({ summary, shown }: { summary: ReturnType<typeof widgetSummary>; shown: number }) {
  return (
    <Stack direction="row" spacing={1} sx={{ mb: 1.5, flexWrap: 'wrap', rowGap: 1 }} data-testid="dashboard-summary">
      <Chip size="small" label={`${summary.total} widgets`} />
      <Chip size="small" label={`viewing ${shown}`} />
      <Chip size="small" label={`${summary.charts} charts`} />
      <Chip size="small" color={summary.errors > 0 ? 'error' : 'default'} label={`${summary.errors} errors`} />
      <Chip size="small" color={summary.loading > 0 ? 'warning' : 'default'} label={`${summary.loading} running`} />
      <Chip size="small" label={`${summary.rows.toLocaleString()} rows`} />
    </Stack>
  );
}

/** Refresh and save, the view's switches, and the More actions menu. */
export function CanvasToolbar(props: {
  view: CanvasView;
  summary: ReturnType<typeof widgetSummary>;
  widgetCount: number;
  style: StyleSettings;
  setStyle(style: StyleSettings): void;
  focusMode: boolean;
  setFocusMode(on: boolean): void;
  actions: { exporting: boolean; queueing: boolean; exportPdf(): Promise<void>; queue(): Promise<void> };
  onRefresh(): Promise<unknown> | void;
  onSave(): void;
}) {
  const { summary, style, actions } = props;
  const { filterMode, setFilterMode, showDetails, setShowDetails, showFilter, setShowFilter } = props.view;
  const layout = style.layout;
  const [diffOpen, setDiffOpen] = useState(false);
  return (
    <Stack direction="row" spacing={1} sx={{ mb: 1.5, flexWrap: 'wrap', rowGap: 1, alignItems: 'center' }} data-testid="dashboard-toolbar">
      <Button variant="contained" size="small" disabled={summary.loading > 0 || props.widgetCount === 0} onClick={() => void props.onRefresh()}>
        Refresh
      </Button>
      <Button size="small" variant="outlined" onClick={props.onSave}>
        Save
      </Button>
      {summary.errors > 0 && (
        <Button size="small" color="error" variant={filterMode === 'failed' ? 'contained' : 'outlined'} onClick={() => setFilterMode((m) => (m === 'failed' ? 'all' : 'failed'))}>
          {filterMode === 'failed' ? 'Showing failed' : 'Failed only'}
        </Button>
      )}
      <Tooltip title={layout.headerDensity === 'compact' ? 'Switch to comfortable density' : 'Switch to compact density'}>
        <Button size="small" onClick={() => props.setStyle({ ...style, layout: { ...layout, headerDensity: layout.headerDensity === 'compact' ? 'comfortable' : 'compact' } })}>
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
      <CanvasMoreMenu
        view={props.view}
        summary={summary}
        exporting={actions.exporting}
        queueing={actions.queueing}
        onExportPdf={actions.exportPdf}
        onQueue={actions.queue}
        onDiff={() => setDiffOpen(true)}
      />
      <CompareSnapshotsDialog open={diffOpen} onClose={() => setDiffOpen(false)} />
    </Stack>
  );
}

/** Reset the view, the personalization panel, PDF export, approval and the snapshot diff. */
function CanvasMoreMenu(props: {
  view: CanvasView;
  summary: ReturnType<typeof widgetSummary>;
  exporting: boolean;
  queueing: boolean;
  onExportPdf(): Promise<void>;
  onQueue(): Promise<void>;
  onDiff(): void;
}) {
  const { summary } = props;
  const { filterMode, setFilterMode, filter, setFilter, showPanel, setShowPanel } = props.view;
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  return (
    <>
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
        <MenuItem
          disabled={props.exporting}
          onClick={() => {
            setMenu(null);
            void props.onExportPdf();
          }}
        >
          {props.exporting ? 'Generating…' : 'Export PDF'}
        </MenuItem>
        <MenuItem
          disabled={props.queueing || summary.loading > 0}
          onClick={() => {
            setMenu(null);
            void props.onQueue();
          }}
        >
          {props.queueing ? 'Queueing…' : 'Queue for approval'}
        </MenuItem>
        <MenuItem
          onClick={() => {
            setMenu(null);
            props.onDiff();
          }}
        >
          Snapshot diff
        </MenuItem>
      </Menu>
    </>
  );
}

export function CrossFilterBar({ filter, setFilter }: { filter: CrossFilter; setFilter(filter: CrossFilter): void }) {
  return (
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
  );
}

/** The draggable, resizable grid; a plain CSS grid stands in when the layout library fails. */
export function CanvasGrid(props: {
  shown: Widget[];
  layout: StyleSettings['layout'];
  filterMode: 'all' | 'failed';
  card(w: Widget): ReactNode;
  container: UseContainerWidthResult;
}) {
  const { shown, layout, filterMode, card } = props;
  const { width, containerRef, mounted } = props.container;
  const items = useMemo(() => gridItems(shown, layout), [shown, layout]);
  const cols = gridColumns(layout);
  const margin = gridMargin(layout);
  const plain = (
    <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`, gap: `${margin}px`, gridAutoRows: `minmax(${rowHeight(layout)}px, auto)` }}>
      {shown.map((w) => (
        <Box key={w.id}>{card(w)}</Box>
      ))}
    </Box>
  );
  return (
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
  );
}
