// The curated dashboards stored in the knowledge base and the layout
// snapshots captured when a dashboard proposal is approved. Shown in the
// dashboards view's "Saved dashboards" fold and as a full panel on Govern.
import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Chip, CircularProgress, IconButton, Paper, Stack, Tab, Tabs, TextField, Tooltip, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { configurationChartCount } from './document';
import { prettyJsonText } from './canvasLogic';
import { StoredName } from '../components/StoredName';

export interface SavedDashboard {
  id: number;
  name: string;
  description?: string | null;
  configuration: string;
  created_at: string;
}

export interface LayoutSnapshot {
  snapshot_id: string;
  spec_hash: string;
  configuration: string;
  recipe_json?: string | null;
  proposal_id?: number | null;
  dashboard_id?: number | null;
  created_at: string;
}

type Trace = (entry: { level: 'info' | 'warn' | 'error'; message: string; detail?: string; spanKind?: string }) => void;

export interface SavedDashboardsPanelProps {
  /** Shows a document; `saved` when it is a saved dashboard (Save then writes over it). */
  load(document: unknown, saved?: { id: number; name: string; description?: string | null }): void;
  trace?: Trace;
  /** Opens the monitor view with the dashboard as drill context; without it there is no "Ops drill". */
  onDrill?(): void;
  embedded?: boolean;
  onCount?(n: number): void;
  /** A change reads the saved dashboards again (the fold opened, a dashboard was saved). */
  reloadKey?: string;
}

export const DRILL_CONTEXT_KEY = 'korvu_drill_context';

const cut = (text: string) => (text.length > 120 ? `${text.slice(0, 120)}…` : text);
const localDate = (iso: string) => {
  const d = new Date(iso.includes('T') || iso.endsWith('Z') ? iso : `${iso.replace(' ', 'T')}Z`);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleDateString();
};

type LoadProps = Pick<SavedDashboardsPanelProps, 'load' | 'trace' | 'onDrill'>;

/** Shows a stored configuration; false (after telling the user) when it is not JSON. */
function loaderFor(load: SavedDashboardsPanelProps['load']) {
  return (configuration: string, failure: string, saved?: SavedDashboard): boolean => {
    let doc: unknown;
    try {
      doc = JSON.parse(configuration);
    } catch (e) {
      window.alert(`${failure}: ${errorText(e)}`);
      return false;
    }
    load(doc, saved ? { id: saved.id, name: saved.name, description: saved.description } : undefined);
    return true;
  };
}

function useSavedDashboards(onCount: SavedDashboardsPanelProps['onCount'], reloadKey: string | undefined) {
  const list = useCommand<SavedDashboard[]>();
  const { track } = list;
  const reload = useCallback(
    () =>
      track(async (live) => {
        try {
          const got = await invoke<SavedDashboard[]>('get_dashboards');
          const rows = Array.isArray(got) ? got : [];
          if (live()) onCount?.(rows.length);
          return rows;
        } catch (e) {
          if (live()) onCount?.(0);
          throw e;
        }
      }),
    [track, onCount],
  );
  useEffect(() => void reload(), [reload, reloadKey]);
  // Nothing listed yet counts as loading: the first read starts right after mount.
  const loading = list.pending || (list.value === undefined && list.error === null);
  return { rows: list.value ?? [], loading, error: list.error, reload };
}

function useLayoutSnapshots(trace: Trace | undefined) {
  const list = useCommand<LayoutSnapshot[]>();
  const { track } = list;
  const listSnapshots = useCallback(
    () =>
      track(async () => {
        const got = await invoke<LayoutSnapshot[]>('list_layout_snapshots', { limit: 100 });
        const rows = Array.isArray(got) ? got : [];
        trace?.({ level: 'info', message: 'Listed layout snapshots', detail: `${rows.length} row(s)`, spanKind: 'tool' });
        return rows;
      }),
    [track, trace],
  );
  return { snapshots: list.value ?? [], loading: list.pending, error: list.error, listSnapshots };
}

export function SavedDashboardsPanel(props: SavedDashboardsPanelProps) {
  const { onCount, trace } = props;
  const [tab, setTab] = useState<'saved' | 'snapshots'>('saved');
  const saved = useSavedDashboards(onCount, props.reloadKey);
  const snaps = useLayoutSnapshots(trace);

  const body = (
    <>
      <Tabs
        value={tab}
        onChange={(_, v) => {
          setTab(v);
          if (v === 'snapshots') void snaps.listSnapshots();
        }}
        sx={{ mb: 1 }}
      >
        <Tab value="saved" label="Saved dashboards" />
        <Tab value="snapshots" label="Layout snapshots" data-testid="snapshots-tab" />
      </Tabs>
      {tab === 'saved' && <SavedDashboardsTab {...saved} load={props.load} trace={trace} onDrill={props.onDrill} />}
      {tab === 'snapshots' && <LayoutSnapshotsTab {...snaps} load={props.load} trace={trace} />}
    </>
  );

  if (props.embedded) return <Box data-testid="saved-dashboards-panel">{body}</Box>;
  return (
    <Paper variant="outlined" sx={{ m: 3, p: 2, maxHeight: 640, overflowY: 'auto' }} data-testid="curated-dashboards">
      <Typography variant="h6" sx={{ mb: 1 }}>
        Curated dashboards
      </Typography>
      {body}
    </Paper>
  );
}

function SavedDashboardsTab(props: LoadProps & ReturnType<typeof useSavedDashboards>) {
  const { rows, loading, error, reload } = props;
  const parseAndLoad = loaderFor(props.load);

  const remove = async (id: number) => {
    if (!window.confirm('Are you sure you want to delete this curated dashboard?')) return;
    try {
      await invoke('delete_dashboard', { id });
      await reload();
    } catch (e) {
      window.alert(`Failed to delete: ${errorText(e)}`);
    }
  };

  return (
    <Box data-testid="saved-dashboards">
      {error && (
        <Typography color="error" variant="body2" sx={{ mb: 1 }}>
          {error}
        </Typography>
      )}
      {loading ? (
        <CircularProgress size={24} />
      ) : rows.length === 0 ? (
        <Box sx={{ py: 2 }}>
          <Typography variant="subtitle2">No saved dashboards found.</Typography>
          <Typography variant="body2" color="text.secondary">
            Generate a dashboard with Korvu AI and save it to collaborate.
          </Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))', xl: 'repeat(3, minmax(0, 1fr))' } }}>
          {rows.map((d) => (
            <Paper key={d.id} variant="outlined" sx={{ p: 1.5, minWidth: 0 }} data-testid={`saved-dashboard-${d.id}`}>
              <Typography component="div" variant="subtitle2">
                <StoredName text={d.name} reveal testId="saved-dashboard-name" />
              </Typography>
              <Typography component="div" variant="body2" color="text.secondary" sx={{ mb: 1 }}>
                {d.description ? <StoredName text={d.description} lines={3} /> : 'No description provided.'}
              </Typography>
              <Stack direction="row" spacing={1} sx={{ mb: 1, flexWrap: 'wrap' }}>
                <Chip size="small" label={`${configurationChartCount(d.configuration)} charts`} />
                <Chip size="small" variant="outlined" label={localDate(d.created_at)} />
              </Stack>
              <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                <Button size="small" variant="contained" onClick={() => parseAndLoad(d.configuration, 'Failed to parse dashboard configuration', d)}>
                  Load view
                </Button>
                {props.onDrill && (
                  <Button
                    size="small"
                    onClick={() => {
                      sessionStorage.setItem(DRILL_CONTEXT_KEY, JSON.stringify({ source: 'dashboard_tile', title: d.name }));
                      props.onDrill!();
                    }}
                  >
                    Ops drill
                  </Button>
                )}
                <Box sx={{ flex: 1 }} />
                <Tooltip title="Delete dashboard">
                  <IconButton size="small" aria-label="Delete dashboard" onClick={() => void remove(d.id)}>
                    <Trash2 size={16} />
                  </IconButton>
                </Tooltip>
              </Stack>
            </Paper>
          ))}
        </Box>
      )}
    </Box>
  );
}

function LayoutSnapshotsTab(props: LoadProps & ReturnType<typeof useLayoutSnapshots>) {
  const { snapshots, loading, error, listSnapshots } = props;
  return (
    <Box data-testid="layout-snapshots">
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', mb: 1 }}>
        <Typography variant="body2" color="text.secondary" sx={{ flex: 1 }}>
          Immutable layouts captured when a <b>dashboard_spec</b> proposal is approved. Load the frozen configuration or open the linked saved dashboard row.
        </Typography>
        <Button size="small" disabled={loading} onClick={() => void listSnapshots()}>
          Refresh
        </Button>
      </Stack>
      {error && (
        <Typography color="error" variant="body2">
          {error}
        </Typography>
      )}
      {loading ? (
        <CircularProgress size={24} />
      ) : snapshots.length === 0 ? (
        <Typography variant="body2" color="text.secondary" sx={{ py: 2 }}>
          No layout snapshots yet. Queue a dashboard for approval from the dashboard cockpit, then approve it in Agent Controls.
        </Typography>
      ) : (
        <Stack spacing={1.5}>
          {snapshots.map((s) => (
            <SnapshotCard key={s.snapshot_id} snapshot={s} load={props.load} trace={props.trace} />
          ))}
        </Stack>
      )}
    </Box>
  );
}

function SnapshotCard({ snapshot: s, load, trace }: { snapshot: LayoutSnapshot } & LoadProps) {
  const parseAndLoad = loaderFor(load);

  const openLinked = async () => {
    const id = Number(s.dashboard_id);
    if (!Number.isInteger(id) || id <= 0) {
      window.alert('No linked dashboard id on this snapshot.');
      return;
    }
    try {
      const row = await invoke<SavedDashboard | null>('get_dashboard_by_id', { id });
      if (!row) {
        window.alert('Linked dashboard was removed.');
        return;
      }
      parseAndLoad(row.configuration, 'Failed to parse dashboard configuration', row);
    } catch (e) {
      window.alert(errorText(e));
    }
  };

  const copy = async (what: 'configuration JSON' | 'recipe JSON', text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      trace?.({ level: 'info', message: `Copied ${what}`, detail: cut(text) });
    } catch {
      window.alert('Copy failed');
    }
  };

  return (
    <Paper variant="outlined" sx={{ p: 1.5, minWidth: 0 }} data-testid={`snapshot-${s.snapshot_id}`}>
      <Typography variant="subtitle2" sx={{ overflowWrap: 'anywhere' }}>
        {s.snapshot_id}
      </Typography>
      <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mb: 1 }}>
        spec_hash {String(s.spec_hash).slice(0, 16)}… · {s.created_at}
      </Typography>
      <Stack direction="row" spacing={1} sx={{ mb: 1 }}>
        {s.dashboard_id != null && <Chip size="small" label={`dashboard #${s.dashboard_id}`} />}
        {s.proposal_id != null && <Chip size="small" variant="outlined" label={`proposal #${s.proposal_id}`} />}
      </Stack>
      <TextField
        label="Recipe (JSON)"
        value={prettyJsonText(s.recipe_json)}
        multiline
        maxRows={6}
        fullWidth
        size="small"
        slotProps={{ input: { readOnly: true, sx: { fontFamily: 'monospace', fontSize: 12 } } }}
        sx={{ mb: 1 }}
      />
      <Stack direction="row" spacing={1} sx={{ flexWrap: 'wrap', rowGap: 1 }}>
        <Button
          size="small"
          variant="contained"
          onClick={() => {
            if (parseAndLoad(s.configuration, 'Failed to parse snapshot configuration'))
              trace?.({ level: 'info', message: 'Loaded dashboard from layout snapshot', detail: s.snapshot_id, spanKind: 'summary' });
          }}
        >
          Load snapshot layout
        </Button>
        <Button size="small" disabled={s.dashboard_id == null} onClick={() => void openLinked()}>
          Open linked dashboard
        </Button>
        <Button size="small" onClick={() => void copy('configuration JSON', s.configuration)}>
          Copy config JSON
        </Button>
        <Button size="small" onClick={() => void copy('recipe JSON', s.recipe_json ?? '')}>
          Copy recipe
        </Button>
      </Stack>
    </Paper>
  );
}
