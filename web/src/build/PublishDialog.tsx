// Registers a published asset's table in a lakehouse catalog through one of
// the active workspace's named catalog configurations.
import { useEffect, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  MenuItem,
  TextField,
  Typography,
} from '@mui/material';
import { getActiveWorkspaceId, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import {
  assetTitle,
  canPublish,
  initialPublishForm,
  publishedText,
  publishRequest,
  type LakeFormat,
  type PublishedAsset,
  type PublishForm,
} from './buildLogic';

interface CatalogConfig {
  name: string;
  kind: string;
}

const FORMAT_CHIP: Record<LakeFormat, string> = {
  iceberg: 'metadata pointer required',
  delta: 'auto-fills _delta_log',
  parquet: 'uses storage directory',
};

/**
 * Catalog configurations belong to a workspace; the one in use is the active
 * one, so both the list and the request name it (a fixed "default" would find
 * nothing in a workspace of its own).
 */
async function activeWorkspace(): Promise<string> {
  return (await getActiveWorkspaceId()) || 'default';
}

export function PublishDialog(props: { asset: PublishedAsset; onClose(): void }) {
  const { asset } = props;
  const [form, setForm] = useState<PublishForm>(() => initialPublishForm(asset));
  const configsRead = useCommand<{ workspaceId: string; configs: CatalogConfig[] }>();
  const publishing = useCommand<string>();
  const workspaceId = configsRead.value?.workspaceId ?? null;
  const configs = configsRead.value?.configs ?? (configsRead.error !== null ? [] : null);
  const busy = publishing.pending;
  const done = publishing.value ?? null;
  const error = publishing.error;

  const { track: trackConfigs } = configsRead;
  useEffect(() => {
    void trackConfigs(async (live) => {
      const ws = await activeWorkspace();
      const rows = await invoke<CatalogConfig[]>('list_lakehouse_catalog_configs', { workspaceId: ws });
      const list = Array.isArray(rows) ? rows : [];
      if (live() && list[0]) setForm((f) => ({ ...f, configName: list[0].name }));
      return { workspaceId: ws, configs: list };
    });
  }, [trackConfigs]);

  const set = (patch: Partial<PublishForm>) => setForm((f) => ({ ...f, ...patch }));
  const publish = async () => {
    if (!workspaceId) return;
    await publishing.track(async () => {
      const answer = await invoke('publish_to_lakehouse_via_named_config', { request: publishRequest(form, asset, workspaceId) });
      return publishedText(form, asset, answer);
    });
  };

  return (
    <Dialog open onClose={() => !busy && props.onClose()} maxWidth="sm" fullWidth aria-labelledby="publish-dialog-title">
      <DialogTitle id="publish-dialog-title">Publish {assetTitle(asset)} to lakehouse</DialogTitle>
      <DialogContent dividers sx={{ display: 'grid', gap: 2 }}>
        {done ? (
          <Alert severity="success" data-testid="publish-done" sx={{ wordBreak: 'break-word' }}>
            {done}
          </Alert>
        ) : (
          <PublishFields asset={asset} form={form} set={set} configs={configs} loadError={configsRead.error} />
        )}
        {error && (
          <Alert severity="error" sx={{ wordBreak: 'break-word' }}>
            {error}
          </Alert>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={busy}>
          {done ? 'Close' : 'Cancel'}
        </Button>
        {!done && (
          <Button variant="contained" onClick={publish} disabled={busy || !workspaceId || !canPublish(form)}>
            Publish
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}

function PublishFields(props: {
  asset: PublishedAsset;
  form: PublishForm;
  set(patch: Partial<PublishForm>): void;
  configs: CatalogConfig[] | null;
  loadError: string | null;
}) {
  const { asset, form, set, configs, loadError } = props;
  const iceberg = form.format === 'iceberg';
  return (
    <>
      <Typography variant="body2" sx={{ wordBreak: 'break-all' }}>
        Storage URI: {asset.sink_uri}
      </Typography>
      {configs === null ? (
        <Typography variant="body2" color="text.secondary">
          Loading catalog configs…
        </Typography>
      ) : loadError ? (
        <Alert severity="error">{loadError}</Alert>
      ) : configs.length === 0 ? (
        <Alert severity="info">No lakehouse catalog configs in this workspace. Add one in Settings → Lakehouse first.</Alert>
      ) : (
        <TextField select size="small" label="Catalog config" value={form.configName} onChange={(e) => set({ configName: e.target.value })}>
          {configs.map((c) => (
            <MenuItem key={c.name} value={c.name}>
              <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
                <span>{c.name}</span>
                <Chip size="small" label={c.kind} />
              </Box>
            </MenuItem>
          ))}
        </TextField>
      )}
      <TextField
        size="small"
        label="Catalog (optional)"
        helperText="Glue ignores this; Unity uses it as metastore catalog."
        value={form.catalog}
        onChange={(e) => set({ catalog: e.target.value })}
      />
      <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: 'repeat(2, minmax(0, 1fr))' }}>
        <TextField size="small" required label="Database / schema" value={form.database} onChange={(e) => set({ database: e.target.value })} />
        <TextField size="small" required label="Table" value={form.table} onChange={(e) => set({ table: e.target.value })} />
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <TextField
          select
          size="small"
          label="Format"
          value={form.format}
          onChange={(e) => set({ format: e.target.value as LakeFormat })}
          sx={{ minWidth: 160 }}
        >
          <MenuItem value="iceberg">Iceberg</MenuItem>
          <MenuItem value="delta">Delta</MenuItem>
          <MenuItem value="parquet">Parquet</MenuItem>
        </TextField>
        <Chip size="small" variant="outlined" label={FORMAT_CHIP[form.format]} />
      </Box>
      <TextField
        size="small"
        label={iceberg ? 'Metadata pointer (required)' : 'Metadata pointer (optional override)'}
        helperText={iceberg ? 'e.g., s3://bucket/orders/metadata/v0042.metadata.json' : "Leave blank to use the format's convention."}
        value={form.pointer}
        onChange={(e) => set({ pointer: e.target.value })}
      />
    </>
  );
}
