// One asset's snapshot history: the asset list on the left, its snapshots on the right.
import { useEffect, useState } from 'react';
import { Box, Chip, Paper, Typography } from '@mui/material';
import { assetFormat, assetTitle, isOpenTable, snapshotSummary, snapshotTime, toggleSnapshot, type AssetSnapshot, type PublishedAsset } from './buildLogic';
import { listOrEmpty } from './publishData';
import { useCommand } from '../lib/useCommand';

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' };

export function SnapshotsSection(props: {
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
  const { track, cancel } = useCommand<AssetSnapshot[]>();
  useEffect(() => {
    if (!assetId || rows) return;
    void track(async (live) => {
      const list = await listOrEmpty<AssetSnapshot>('list_catalog_snapshots_for_asset', { assetId, limit: 50 });
      if (live()) onLoaded(assetId, list);
      return list;
    });
    return () => cancel();
  }, [assetId, rows, onLoaded, track, cancel]);

  return (
    <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: '300px minmax(0, 1fr)' }}>
      <AssetPicker assets={assets} active={assetId} onActive={props.onActive} />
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
              <SnapshotList rows={rows} selected={selected} onToggle={(id) => setSelected((sel) => toggleSnapshot(sel, id))} />
            )}
          </Box>
        )}
      </Box>
    </Box>
  );
}

function AssetPicker(props: { assets: PublishedAsset[]; active: string | null; onActive(id: string): void }) {
  const { assets } = props;
  return (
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
            sx={{ p: 1, borderRadius: 1, cursor: 'pointer', bgcolor: a.asset_id === props.active ? 'action.selected' : undefined, minWidth: 0 }}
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
  );
}

function SnapshotList(props: { rows: AssetSnapshot[]; selected: string[]; onToggle(snapshotId: string): void }) {
  const { rows } = props;
  return (
    <>
      {rows.map((s, i) => {
        const on = props.selected.includes(s.snapshotId);
        return (
          <Paper
            key={`${s.id}-${s.snapshotId}`}
            variant="outlined"
            role="button"
            aria-pressed={on}
            tabIndex={0}
            onClick={() => props.onToggle(s.snapshotId)}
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
      })}
    </>
  );
}
