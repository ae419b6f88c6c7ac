// The operational side of the Build view: published assets, their snapshot
// history, the schedule calendar and the run targets.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Alert, Box, Button, Card, CardActionArea, CardContent, Chip, Paper, Tab, Tabs, TextField, Tooltip, Typography } from '@mui/material';
import { errorText, invoke, type CommandCall } from '../lib/bridge';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { RunTargetManager, type RunTargetUpsert } from '../runtargets/RunTargetManager';
import type { RunTarget } from '../runtargets/kinds';
import { shortDate } from '../lib/dates';
import type { Severity } from '../lib/toastQueue';
import {
  ambientPrompt,
  assetFormat,
  assetMatches,
  assetTitle,
  formatFilters,
  isOpenTable,
  peekToast,
  shortSink,
  snapshotSummary,
  snapshotTime,
  tickToast,
  toggleSnapshot,
  type AssetSnapshot,
  type PipelineRun,
  type PublishedAsset,
} from './buildLogic';
import { schedulesFromSpecs, schedulesJson, type PipelineSpecRow } from './cron';
import { PublishDialog } from './PublishDialog';
import { ScheduleCalendar } from './ScheduleCalendar';
import { useAlive } from '../lib/useAlive';

type Section = 'assets' | 'snapshots' | 'schedules' | 'targets';

const SECTIONS: { id: Section; label: string; line: string }[] = [
  { id: 'assets', label: 'Assets', line: 'Published parquet / Iceberg / Delta' },
  { id: 'snapshots', label: 'Snapshots', line: 'Open-table history & diffs' },
  { id: 'schedules', label: 'Schedules', line: 'Cron occurrences by month' },
  { id: 'targets', label: 'Run targets', line: 'Compute engines & BYOC' },
];

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' };

interface DataSet {
  assets: PublishedAsset[];
  targets: RunTarget[];
  specs: PipelineSpecRow[];
  runs: PipelineRun[];
}

const EMPTY: DataSet = { assets: [], targets: [], specs: [], runs: [] };

/** A background list read: a failure is an empty list. */
async function listOrEmpty<T>(...call: CommandCall): Promise<T[]> {
  const [command] = call;
  try {
    const rows = await invoke<T[]>(...call);
    return Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.warn(`[publish] ${command} failed:`, errorText(e));
    return [];
  }
}

export function PublishWorkspace(props: { toast(text: string, severity?: Severity): void; onRunNow(pipelineId: string): void }) {
  const { toast } = props;
  const [data, setData] = useState<DataSet>(EMPTY);
  const [loading, setLoading] = useState(true);
  const [section, setSection] = useState<Section>('assets');
  const [activeAsset, setActiveAsset] = useState<string | null>(null);
  const [snapshots, setSnapshots] = useState<Record<string, AssetSnapshot[]>>({});
  const [banner, setBanner] = useState<string | null>(null);
  const [publishing, setPublishing] = useState<PublishedAsset | null>(null);
  const alive = useAlive();

  const load = useCallback(async () => {
    setLoading(true);
    const [assets, targets, specs, runs] = await Promise.all([
      listOrEmpty<PublishedAsset>('list_published_assets', { limit: 200 }),
      listOrEmpty<RunTarget>('list_run_targets', { limit: 40 }),
      listOrEmpty<PipelineSpecRow>('list_pipeline_specs', { limit: 200 }),
      listOrEmpty<PipelineRun>('list_recent_pipeline_runs', { limit: 40 }),
    ]);
    if (!alive.current) return;
    setData({ assets, targets, specs, runs });
    setLoading(false);
  }, []);
  useEffect(() => void load(), [load]);

  const onSnapshotsLoaded = useCallback((id: string, rows: AssetSnapshot[]) => setSnapshots((s) => ({ ...s, [id]: rows })), []);
  const schedules = useMemo(() => schedulesFromSpecs(data.specs), [data.specs]);
  const snapshotCount = Object.values(snapshots).reduce((n, l) => n + l.length, 0);

  const tick = async () => {
    try {
      const started = await invoke<string[]>('tick_pipeline_scheduler', { schedulesJson: schedulesJson(schedules) });
      const runs = await listOrEmpty<PipelineRun>('list_recent_pipeline_runs', { limit: 40 });
      if (alive.current) setData((d) => ({ ...d, runs }));
      const t = tickToast(started);
      toast(t.text, t.severity);
    } catch (e) {
      console.warn('[publish] tick_pipeline_scheduler failed:', errorText(e));
      toast('Scheduler tick failed — see console.', 'warning');
    }
  };

  const peek = async (a: PublishedAsset) => {
    const name = assetTitle(a);
    try {
      const answer = isOpenTable(a)
        ? await invoke('peek_open_table_published_asset', { assetId: a.asset_id, snapshotId: null, rowLimit: 200 })
        : await invoke('peek_published_parquet_asset', { assetId: a.asset_id, rowLimit: 200 });
      toast(peekToast(name, answer), 'success');
    } catch (e) {
      console.warn('[publish] peek failed:', errorText(e));
      toast(`Couldn't peek ${name}. Check the console.`, 'warning');
    }
  };

  const afterTargetChange = async (work: () => Promise<unknown>): Promise<boolean> => {
    try {
      await work();
      const targets = await listOrEmpty<RunTarget>('list_run_targets', { limit: 40 });
      if (alive.current) setData((d) => ({ ...d, targets }));
      return true;
    } catch (e) {
      if (alive.current) setBanner(errorText(e));
      return false;
    }
  };
  const upsertTarget = (t: RunTargetUpsert) => afterTargetChange(() => invoke('upsert_run_target', { ...t }));
  const deleteTarget = async (id: string) => void (await afterTargetChange(() => invoke('delete_run_target', { runTargetId: id })));

  const sectionLabel = SECTIONS.find((s) => s.id === section)!.label;
  const chips = [
    { label: sectionLabel, hint: 'tab' },
    ...(data.assets.length ? [{ label: `${data.assets.length} ${data.assets.length === 1 ? 'asset' : 'assets'}` }] : []),
  ];
  const counts: Record<Section, number> = {
    assets: data.assets.length,
    snapshots: snapshotCount,
    schedules: schedules.length,
    targets: data.targets.length,
  };

  return (
    <Box data-testid="publish-workspace" sx={{ display: 'grid', gap: 2 }}>
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start', flexWrap: 'wrap' }}>
        <Box sx={{ flex: '1 1 420px', minWidth: 0 }}>
          <Typography variant="overline" color="text.secondary">
            Publish
          </Typography>
          <Typography variant="h2" component="h2">
            Assets, snapshots & schedules
          </Typography>
          <Typography variant="body2" color="text.secondary">
            The operational side of Korvu: track what's published, browse snapshot history, watch schedules fire, and configure BYOC run
            targets.
          </Typography>
        </Box>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <Tooltip title="Run the cron scheduler one tick">
            <Button variant="outlined" onClick={tick}>
              Tick scheduler
            </Button>
          </Tooltip>
          <Button variant="contained" onClick={() => setSection('targets')}>
            Configure runtime
          </Button>
        </Box>
      </Box>
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: 'repeat(3, minmax(0, 1fr))' }}>
        {[
          { label: 'Assets', n: data.assets.length, warn: false },
          { label: 'Schedules', n: schedules.length, warn: false },
          { label: 'Run targets', n: data.targets.length, warn: data.targets.length === 0 },
        ].map((t) => (
          <Paper key={t.label} variant="outlined" sx={{ p: 1.5, borderColor: t.warn ? 'warning.main' : undefined }} data-testid={`publish-tile-${t.label}`}>
            <Typography variant="caption" color={t.warn ? 'warning.main' : 'text.secondary'}>
              {t.label}
            </Typography>
            <Typography variant="h3" component="p">
              {t.n}
            </Typography>
          </Paper>
        ))}
      </Box>
      {banner && (
        <Alert
          severity="error"
          onClose={() => {
            setBanner(null);
            void load();
          }}
          sx={{ wordBreak: 'break-word' }}
        >
          {banner}
        </Alert>
      )}
      <Tabs value={section} onChange={(_, v) => setSection(v)} variant="scrollable" aria-label="Publish sections">
        {SECTIONS.map((s) => (
          <Tab
            key={s.id}
            value={s.id}
            sx={{ alignItems: 'flex-start', textTransform: 'none' }}
            label={
              <Box sx={{ textAlign: 'left' }}>
                <Typography variant="subtitle2" component="span">
                  {s.label}
                  {counts[s.id] > 0 ? ` (${counts[s.id]})` : ''}
                </Typography>
                <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }}>
                  {s.line}
                </Typography>
              </Box>
            }
          />
        ))}
      </Tabs>
      {section === 'assets' && (
        <AssetsSection
          assets={data.assets}
          loading={loading}
          onPeek={peek}
          onPublish={setPublishing}
          onSnapshots={(a) => {
            setActiveAsset(a.asset_id);
            setSection('snapshots');
          }}
        />
      )}
      {section === 'snapshots' && (
        <SnapshotsSection
          assets={data.assets}
          active={activeAsset}
          onActive={setActiveAsset}
          snapshots={snapshots}
          onLoaded={onSnapshotsLoaded}
        />
      )}
      {section === 'schedules' && <ScheduleCalendar schedules={schedules} runs={data.runs} onTick={tick} onRunNow={props.onRunNow} />}
      {section === 'targets' && (
        <RunTargetManager targets={data.targets} loading={loading} onRefresh={() => void load()} onUpsert={upsertTarget} onDelete={deleteTarget} />
      )}
      {publishing && <PublishDialog key={publishing.asset_id} asset={publishing} onClose={() => setPublishing(null)} />}
      <AmbientAskBar
        stage="publish"
        chips={chips}
        onSubmit={(q) =>
          void window.dispatchEvent(
            new CustomEvent('korvu:ambient-ask', { detail: { prompt: ambientPrompt(sectionLabel, data.assets.length, q), stage: 'publish' } }),
          )
        }
      />
    </Box>
  );
}

function AssetsSection(props: {
  assets: PublishedAsset[];
  loading: boolean;
  onPeek(a: PublishedAsset): void;
  onPublish(a: PublishedAsset): void;
  onSnapshots(a: PublishedAsset): void;
}) {
  const [format, setFormat] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  if (props.assets.length === 0) {
    if (props.loading) return null;
    return (
      <Box sx={{ py: 4, textAlign: 'center' }} data-testid="assets-empty">
        <Typography variant="subtitle1">No published assets yet</Typography>
        <Typography variant="body2" color="text.secondary">
          Promote a curated dataset from Model → Catalog, or land a table in Wrangle, and it'll appear here.
        </Typography>
      </Box>
    );
  }
  const shown = props.assets.filter((a) => assetMatches(a, format, search));
  return (
    <Box sx={{ display: 'grid', gap: 1.5 }}>
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>
        <Chip label="All formats" color={format === null ? 'primary' : 'default'} onClick={() => setFormat(null)} />
        {formatFilters(props.assets).map((f) => (
          <Chip key={f} label={f} color={format === f ? 'primary' : 'default'} onClick={() => setFormat(f)} />
        ))}
        <Box sx={{ flex: 1 }} />
        <TextField size="small" placeholder="Search assets…" value={search} onChange={(e) => setSearch(e.target.value)} slotProps={{ htmlInput: { 'aria-label': 'Search assets' } }} />
      </Box>
      {shown.length === 0 ? (
        <Box sx={{ py: 3, textAlign: 'center' }}>
          <Typography variant="subtitle1">No assets match the filter</Typography>
          <Typography variant="body2" color="text.secondary">
            Switch to "All formats" or clear the search.
          </Typography>
        </Box>
      ) : (
        <Box
          sx={{
            display: 'grid',
            gap: 1.5,
            gridTemplateColumns: { xs: '1fr', sm: 'repeat(2, minmax(0, 1fr))', lg: 'repeat(3, minmax(0, 1fr))', xl: 'repeat(4, minmax(0, 1fr))' },
          }}
        >
          {shown.map((a) => (
            <Card key={a.asset_id} variant="outlined" data-testid={`asset-${a.asset_id}`}>
              <CardActionArea onClick={() => props.onPeek(a)} component="div">
                <CardContent sx={{ display: 'grid', gap: 0.75 }}>
                  <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
                    <Typography variant="subtitle2" noWrap sx={{ flex: 1 }}>
                      {assetTitle(a)}
                    </Typography>
                    <Chip size="small" label={assetFormat(a).toUpperCase()} color={isOpenTable(a) ? 'primary' : 'default'} />
                  </Box>
                  <Typography variant="caption" color="text.secondary" noWrap>
                    {a.dataset_id}
                  </Typography>
                  <Typography variant="caption" sx={MONO} noWrap>
                    {shortSink(a.sink_uri)}
                  </Typography>
                  <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
                    <Chip size="small" variant="outlined" label={`Version v${a.version}`} />
                    {a.schema_hash && <Chip size="small" variant="outlined" label={`Schema ${a.schema_hash.slice(0, 7)}`} />}
                    {a.partition_spec_json && <Chip size="small" variant="outlined" label="Partitioned yes" />}
                  </Box>
                  <Typography variant="caption" color="text.secondary">
                    Updated {shortDate(a.updated_at)}
                  </Typography>
                </CardContent>
              </CardActionArea>
              <Box sx={{ display: 'flex', gap: 0.5, px: 1, pb: 1 }}>
                <Button size="small" onClick={() => props.onSnapshots(a)}>
                  Snapshots
                </Button>
                <Button size="small" onClick={() => props.onPeek(a)}>
                  Peek
                </Button>
                <Button size="small" onClick={() => props.onPublish(a)}>
                  Publish
                </Button>
              </Box>
            </Card>
          ))}
        </Box>
      )}
    </Box>
  );
}

function SnapshotsSection(props: {
  assets: PublishedAsset[];
  active: string | null;
  onActive(id: string): void;
  snapshots: Record<string, AssetSnapshot[]>;
  onLoaded(assetId: string, rows: AssetSnapshot[]): void;
}) {
  const { assets, snapshots, onLoaded } = props;
  const asset = assets.find((a) => a.asset_id === props.active) ?? assets[0] ?? null;
  const [selected, setSelected] = useState<string[]>([]);
  const assetId = asset?.asset_id ?? null;
  const rows = assetId ? snapshots[assetId] : undefined;

  useEffect(() => setSelected([]), [assetId]);
  useEffect(() => {
    if (!assetId || rows) return;
    let gone = false;
    listOrEmpty<AssetSnapshot>('list_catalog_snapshots_for_asset', { assetId, limit: 50 }).then((list) => !gone && onLoaded(assetId, list));
    return () => void (gone = true);
  }, [assetId, rows, onLoaded]);

  return (
    <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: '300px minmax(0, 1fr)' }}>
      <Paper variant="outlined" sx={{ p: 1, display: 'grid', gap: 0.5, alignContent: 'start' }}>
        {assets.length === 0 ? (
          <Typography variant="body2" color="text.secondary" sx={{ p: 1 }}>
            No published assets yet.
          </Typography>
        ) : (
          assets.map((a) => (
            <Box
              key={a.asset_id}
              role="button"
              tabIndex={0}
              onClick={() => props.onActive(a.asset_id)}
              onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && props.onActive(a.asset_id)}
              sx={{ p: 1, borderRadius: 1, cursor: 'pointer', bgcolor: a.asset_id === assetId ? 'action.selected' : undefined, minWidth: 0 }}
            >
              <Typography variant="body2" noWrap color={isOpenTable(a) ? 'primary' : undefined}>
                {assetTitle(a)}
              </Typography>
              <Typography variant="caption" color="text.secondary" noWrap sx={{ display: 'block' }}>
                {a.dataset_id} · {assetFormat(a)}
              </Typography>
            </Box>
          ))
        )}
      </Paper>
      <Box sx={{ minWidth: 0 }}>
        {!asset ? (
          <Typography variant="body2" color="text.secondary">
            Pick an asset from the left to see its snapshots.
          </Typography>
        ) : (
          <Box sx={{ display: 'grid', gap: 1.5 }}>
            <Box sx={{ display: 'flex', gap: 1, alignItems: 'baseline', flexWrap: 'wrap' }}>
              <Typography variant="subtitle1">{assetTitle(asset)}</Typography>
              <Typography variant="caption" sx={{ ...MONO, wordBreak: 'break-all' }} color="text.secondary">
                {asset.sink_uri}
              </Typography>
              {selected.length === 2 && <Chip size="small" color="primary" label="Diff ready · 2 snapshots selected" />}
            </Box>
            {!rows ? (
              <Typography variant="body2" color="text.secondary">
                Loading snapshots…
              </Typography>
            ) : rows.length === 0 ? (
              <Box sx={{ py: 3 }}>
                <Typography variant="subtitle1">No snapshots recorded</Typography>
                <Typography variant="body2" color="text.secondary">
                  Iceberg/Delta assets accumulate snapshots as pipelines commit.
                </Typography>
              </Box>
            ) : (
              rows.map((s, i) => {
                const on = selected.includes(s.snapshotId);
                return (
                  <Paper
                    key={`${s.id}-${s.snapshotId}`}
                    variant="outlined"
                    role="button"
                    aria-pressed={on}
                    tabIndex={0}
                    onClick={() => setSelected((sel) => toggleSnapshot(sel, s.snapshotId))}
                    sx={{ p: 1.25, cursor: 'pointer', borderColor: on ? 'primary.main' : undefined, display: 'flex', gap: 1.5 }}
                  >
                    <Typography variant="caption" color="text.secondary" sx={{ minWidth: 28 }}>
                      #{rows.length - i}
                    </Typography>
                    <Box sx={{ minWidth: 0 }}>
                      <Typography variant="body2" sx={{ ...MONO, wordBreak: 'break-all' }}>
                        {s.snapshotId}
                      </Typography>
                      <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }}>
                        {snapshotTime(s)}
                      </Typography>
                      <Typography variant="caption">{snapshotSummary(s.summaryJson)}</Typography>
                    </Box>
                  </Paper>
                );
              })
            )}
          </Box>
        )}
      </Box>
    </Box>
  );
}
