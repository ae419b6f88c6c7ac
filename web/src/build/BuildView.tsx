// The Build view: the saved dashboards gallery, and under "Publish" the
// operational workspace.
import { useCallback, useEffect, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Card,
  CardActionArea,
  CardContent,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Paper,
  Tab,
  Tabs,
  TextField,
  Typography,
} from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import type { Severity } from '../lib/toastQueue';
import { dashboardAge, dashboardThumbnail, newestFirst, openFailureText, type DashboardRow, type ThumbnailKind } from './buildLogic';
import { PublishWorkspace } from './PublishWorkspace';
import { useCommand } from '../lib/useCommand';

type BuildTab = 'gallery' | 'recent' | 'shared' | 'publish';

export interface BuildViewProps {
  toast(text: string, severity?: Severity): void;
  onRunNow(pipelineId: string): void;
  /** Shows a parsed dashboard configuration on the canvas as the saved dashboard it is; may throw. */
  onOpenDashboard(configuration: unknown, saved: { id: number; name: string; description?: string | null }): void | Promise<void>;
}

export function BuildView(props: BuildViewProps) {
  const { toast } = props;
  const [tab, setTab] = useState<BuildTab>('gallery');
  const [creating, setCreating] = useState(false);
  const dashboards = useCommand<DashboardRow[]>();
  const rows = dashboards.value ?? [];
  const loading = dashboards.pending;

  const { track } = dashboards;
  const load = useCallback(
    () =>
      void track(async () => {
        try {
          const list = await invoke<DashboardRow[]>('get_dashboards');
          return Array.isArray(list) ? list : [];
        } catch (e) {
          toast(`Couldn't load dashboards: ${errorText(e)}`, 'error');
          return [];
        }
      }),
    [track, toast],
  );
  useEffect(() => {
    if (tab !== 'publish') void load();
  }, [tab, load]);

  const open = async (d: DashboardRow) => {
    let config: unknown;
    try {
      config = JSON.parse(d.configuration);
    } catch (e) {
      toast(openFailureText('parse', d.name, errorText(e)), 'error');
      return;
    }
    try {
      await props.onOpenDashboard(config, { id: d.id, name: d.name, description: d.description ?? null });
    } catch (e) {
      toast(openFailureText('open', d.name, errorText(e)), 'error');
    }
  };

  return (
    <Box sx={{ p: 3, display: 'grid', gap: 2 }} data-testid="build-view">
      <BuildHeader tab={tab} onTab={setTab} onNew={() => setCreating(true)} />
      {tab === 'publish' ? (
        <PublishWorkspace toast={toast} onRunNow={props.onRunNow} />
      ) : (
        <>
          <BuildWithAi toast={toast} onBuilt={load} />
          <DashboardGallery rows={rows} shown={tab === 'recent' ? newestFirst(rows) : rows} loading={loading} onOpen={(d) => void open(d)} />
        </>
      )}
      {creating && (
        <NewDashboardDialog
          onClose={() => setCreating(false)}
          onCreated={(name) => {
            toast(`Dashboard "${name}" created.`, 'success');
            void load();
          }}
          toast={toast}
        />
      )}
    </Box>
  );
}

function BuildHeader(props: { tab: BuildTab; onTab(t: BuildTab): void; onNew(): void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
      <Typography variant="h1" component="h1">
        Dashboards
      </Typography>
      <Tabs value={props.tab} onChange={(_, v) => props.onTab(v)} aria-label="Build sections" sx={{ flex: 1 }}>
        <Tab value="gallery" label="Gallery" />
        <Tab value="recent" label="Recent" />
        <Tab value="shared" label="Shared" />
        <Tab value="publish" label="Publish" />
      </Tabs>
      <Button variant="contained" onClick={props.onNew}>
        New Dashboard
      </Button>
    </Box>
  );
}

function DashboardGallery(props: { rows: DashboardRow[]; shown: DashboardRow[]; loading: boolean; onOpen(d: DashboardRow): void }) {
  const { rows } = props;
  if (props.loading && rows.length === 0) {
    return (
      <Typography variant="body2" color="text.secondary">
        Loading dashboards…
      </Typography>
    );
  }
  if (rows.length === 0) {
    return (
      <Box sx={{ py: 4, textAlign: 'center' }} data-testid="dashboards-empty">
        <Typography variant="subtitle1">No dashboards yet</Typography>
        <Typography variant="body2" color="text.secondary">
          Describe one above, or start blank with the "New Dashboard" button.
        </Typography>
      </Box>
    );
  }
  return (
    <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: 'repeat(3, minmax(0, 1fr))' }}>
      {props.shown.map((d) => (
        <DashboardCard key={d.id} row={d} onOpen={() => props.onOpen(d)} />
      ))}
    </Box>
  );
}

function DashboardCard(props: { row: DashboardRow; onOpen(): void }) {
  const d = props.row;
  const thumb = dashboardThumbnail(d.configuration);
  const charts = `${thumb.count} ${thumb.count === 1 ? 'chart' : 'charts'}`;
  return (
    <Card variant="outlined" sx={{ height: 192 }} data-testid={`dashboard-card-${d.id}`}>
      <CardActionArea onClick={props.onOpen} sx={{ height: '100%', display: 'flex', flexDirection: 'column', alignItems: 'stretch' }}>
        <Box
          data-testid="dashboard-thumbnail"
          data-charts={thumb.count}
          aria-label={charts}
          sx={{ height: 72, display: 'flex', alignItems: 'stretch', gap: 0.75, px: 2, pt: 1.5 }}
        >
          {thumb.count === 0 ? (
            <Box sx={{ flex: 1, border: 1, borderStyle: 'dashed', borderColor: 'divider', borderRadius: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
              <Typography variant="caption" color="text.secondary">
                No charts yet
              </Typography>
            </Box>
          ) : (
            <>
              {thumb.tiles.map((t, k) => (
                <ThumbnailTile key={k} kind={t.kind} title={t.title} />
              ))}
              {thumb.more > 0 && (
                <Box sx={{ flex: 1, minWidth: 0, borderRadius: 1, bgcolor: 'action.hover', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                  <Typography variant="caption" color="text.secondary">
                    +{thumb.more}
                  </Typography>
                </Box>
              )}
            </>
          )}
        </Box>
        <CardContent sx={{ flex: 1, minHeight: 0, pt: 1 }}>
          <Typography variant="subtitle2" noWrap>
            {d.name}
          </Typography>
          <Typography variant="body2" color="text.secondary" noWrap>
            {d.description || ' '}
          </Typography>
          <Typography variant="caption" color="text.secondary">
            {charts} · {dashboardAge(d.created_at, Date.now())}
          </Typography>
        </CardContent>
      </CardActionArea>
    </Card>
  );
}

/** One chart of a card's thumbnail, drawn as a small picture of its kind. */
function ThumbnailTile(props: { kind: ThumbnailKind; title: string }) {
  const stroke = 'currentColor';
  const picture = (() => {
    switch (props.kind) {
      case 'bar':
        return [6, 14, 10, 18].map((h, i) => <rect key={i} x={3 + i * 6} y={22 - h} width={4} height={h} rx={0.5} fill={stroke} />);
      case 'line':
        return <polyline points="2,18 9,11 15,14 22,6 28,9" fill="none" stroke={stroke} strokeWidth={2} strokeLinejoin="round" />;
      case 'pie':
        return (
          <>
            <circle cx={15} cy={12} r={9} fill="none" stroke={stroke} strokeWidth={2} />
            <path d="M15 12 L15 3 A9 9 0 0 1 23.5 15 Z" fill={stroke} />
          </>
        );
      case 'table':
        return [5, 10, 15, 20].map((y) => <line key={y} x1={3} x2={27} y1={y} y2={y} stroke={stroke} strokeWidth={y === 5 ? 2.5 : 1.2} />);
      case 'number':
        return <text x={15} y={17} textAnchor="middle" fontSize={12} fontWeight={700} fill={stroke}>42</text>;
      default:
        return <rect x={4} y={4} width={22} height={16} rx={2} fill="none" stroke={stroke} strokeWidth={1.5} />;
    }
  })();
  return (
    <Box
      title={props.title || undefined}
      data-kind={props.kind}
      sx={{ flex: 1, minWidth: 0, borderRadius: 1, bgcolor: 'action.hover', color: 'primary.main', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <svg viewBox="0 0 30 24" width="100%" height="70%" aria-hidden preserveAspectRatio="xMidYMid meet">
        {picture}
      </svg>
    </Box>
  );
}

function NewDashboardDialog(props: { onClose(): void; onCreated(name: string): void; toast(text: string, severity?: Severity): void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const saving = useCommand();
  const busy = saving.pending;
  const create = async () => {
    if (!name.trim() || busy) return;
    await saving.track(async () => {
      try {
        await invoke('save_dashboard', { name, description: description.trim() || null, configuration: '{}', owner: null });
        props.onClose();
        props.onCreated(name);
      } catch (e) {
        props.toast(errorText(e), 'error');
      }
    });
  };
  return (
    <Dialog open onClose={props.onClose} maxWidth="xs" fullWidth aria-labelledby="new-dashboard-title">
      <DialogTitle id="new-dashboard-title">New Dashboard</DialogTitle>
      <DialogContent sx={{ display: 'grid', gap: 2, pt: '8px !important' }}>
        <TextField
          label="Name"
          size="small"
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void create()}
        />
        <TextField label="Description (optional)" size="small" multiline rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="contained" onClick={create} disabled={!name.trim() || busy}>
          {busy ? 'Creating…' : 'Create'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function BuildWithAi(props: { toast(text: string, severity?: Severity): void; onBuilt(): void }) {
  const [goal, setGoal] = useState('');
  const building = useCommand();
  const busy = building.pending;
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const build = () =>
    building.track(async () => {
      setNote(null);
      try {
        let schema = '';
        try {
          schema = JSON.stringify(await invoke('get_schema_info'), null, 2) ?? '';
        } catch {
          schema = '';
        }
        if (!schema || schema === 'null') {
          setNote({ text: 'Connect a data source first so we know what data to chart.', error: true });
          return;
        }
        const answer = await invoke<{ status?: string }>('enqueue_auto_dashboard_proposal', { goal: goal.trim() || 'Overview dashboard', schemaJson: schema });
        if (answer?.status === 'approved') {
          setNote({ text: 'Dashboard built. Find it in your gallery below.', error: false });
          props.toast('Dashboard built.', 'success');
          props.onBuilt();
        } else {
          const text = 'Saved as a draft. Open Agents to finish approving it.';
          setNote({ text, error: false });
          props.toast(text, 'info');
        }
        setGoal('');
      } catch (e) {
        setNote({ text: errorText(e), error: true });
      }
    });
  return (
    <Paper variant="outlined" sx={{ p: 2, display: 'grid', gap: 1.25 }} data-testid="build-with-ai">
      <Typography variant="subtitle1" component="h2">
        Build a dashboard with AI
      </Typography>
      <Typography variant="body2" color="text.secondary">
        Tell us what you'd like to see. We'll draft a dashboard from your connected data — you can preview and tweak it before saving.
      </Typography>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
        <TextField
          label="What should it show?"
          placeholder="e.g., Revenue by region, Active users this month, Top customers by spend"
          size="small"
          fullWidth
          value={goal}
          onChange={(e) => setGoal(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              if (!busy) void build();
            }
          }}
        />
        <Button variant="contained" onClick={build} disabled={busy} sx={{ whiteSpace: 'nowrap' }}>
          {busy ? 'Building…' : 'Build dashboard'}
        </Button>
      </Box>
      {note && (
        <Alert severity={note.error ? 'warning' : 'success'} sx={{ wordBreak: 'break-word' }}>
          {note.text}
        </Alert>
      )}
    </Paper>
  );
}
