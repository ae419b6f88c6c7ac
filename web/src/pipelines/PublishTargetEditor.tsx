// "Publish target": the catalog a successful run registers its output in.
import { useEffect, useState } from 'react';
import { Alert, Box, Chip, FormControlLabel, MenuItem, Paper, Stack, Switch, TextField, Typography } from '@mui/material';
import { errorText, getActiveWorkspaceId, invoke } from '../lib/bridge';
import { EMPTY_TARGET, FORMAT_NOTE, readPublishTarget, writePublishTarget, type PublishTarget } from './publishTarget';

interface CatalogConfig {
  name: string;
  kind: string;
}

export function PublishTargetEditor(props: { specText: string; onChange(text: string): void }) {
  const target = readPublishTarget(props.specText);
  const enabled = !!target;
  const [configs, setConfigs] = useState<CatalogConfig[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!enabled || configs) return;
    // The configs are the active workspace's: that is where runs publish from.
    void (async () => {
      try {
        const workspaceId = (await getActiveWorkspaceId()) ?? 'default';
        setConfigs((await invoke<CatalogConfig[]>('list_lakehouse_catalog_configs', { workspaceId })) ?? []);
      } catch (e) {
        setError(errorText(e));
        setConfigs([]);
      }
    })();
  }, [enabled, configs]);
  const set = (t: PublishTarget | null) => props.onChange(writePublishTarget(props.specText, t));
  const patch = (p: Partial<PublishTarget>) => set({ ...(target ?? EMPTY_TARGET), ...p });
  const known = !!target && configs?.some((c) => c.name === target.catalog_config_name);

  return (
    <Paper variant="outlined" sx={{ p: 2, display: 'grid', gap: 1.5 }} data-testid="publish-target">
      <Box>
        <Typography variant="subtitle1">Publish target</Typography>
        <Typography variant="caption" color="text.secondary">
          When the pipeline succeeds, register its output in a lakehouse catalog. Manage catalog configs in Settings → Lakehouse.
        </Typography>
      </Box>
      <FormControlLabel control={<Switch checked={enabled} onChange={(e) => set(e.target.checked ? (target ?? EMPTY_TARGET) : null)} />} label={enabled ? 'Enabled' : 'Disabled'} />
      {target && (
        <>
          {error && <Alert severity="error">{error}</Alert>}
          {configs === null ? (
            <Typography variant="body2">Loading catalog configs…</Typography>
          ) : !configs.length ? (
            <Alert severity="warning">No lakehouse catalog configs yet. Add one in Settings → Lakehouse before enabling publish here.</Alert>
          ) : (
            <>
              <TextField select size="small" label="Catalog config" value={known ? target.catalog_config_name : ''} onChange={(e) => patch({ catalog_config_name: e.target.value })}>
                {configs.map((c) => (
                  <MenuItem key={c.name} value={c.name}>
                    {c.name} <Chip size="small" label={c.kind} sx={{ ml: 1 }} />
                  </MenuItem>
                ))}
              </TextField>
              {target.catalog_config_name && !known && (
                <Alert severity="warning">
                  Catalog config {target.catalog_config_name} is no longer in this workspace. Pick a different one or recreate it in Settings.
                </Alert>
              )}
            </>
          )}
          <TextField size="small" label="Catalog (optional)" helperText="Glue ignores this; Unity uses it as the metastore catalog." value={target.catalog} onChange={(e) => patch({ catalog: e.target.value })} />
          <TextField size="small" required label="Database / schema" value={target.database} onChange={(e) => patch({ database: e.target.value })} />
          <TextField size="small" required label="Table" value={target.table} onChange={(e) => patch({ table: e.target.value })} />
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
            <TextField select size="small" label="Format" value={target.format} onChange={(e) => patch({ format: e.target.value as PublishTarget['format'] })} sx={{ minWidth: 140 }}>
              <MenuItem value="iceberg">Iceberg</MenuItem>
              <MenuItem value="delta">Delta</MenuItem>
              <MenuItem value="parquet">Parquet</MenuItem>
            </TextField>
            <Chip size="small" label={FORMAT_NOTE[target.format]} />
          </Stack>
          <TextField
            size="small"
            label="Metadata pointer override (optional)"
            helperText="Leave blank to auto-discover. Set when your pipeline emits a sidecar pointer or you need a non-default location."
            value={target.metadata_pointer ?? ''}
            onChange={(e) => patch({ metadata_pointer: e.target.value })}
          />
          <Typography variant="caption" color="text.secondary">
            Reads the dataset's storage URI from <code>target_dataset_id</code> at run time. Failures don't fail the run — they log a <code>publish_failed</code> event you can retry from the asset page.
          </Typography>
        </>
      )}
    </Paper>
  );
}
