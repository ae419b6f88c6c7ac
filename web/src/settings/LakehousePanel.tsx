// Settings → Lakehouse: the active workspace's named catalog configurations,
// which pipelines publish to by name. Tokens typed here go to the core only.
import {
  Alert,
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogContentText,
  DialogTitle,
  MenuItem,
  TextField,
  Typography,
} from '@mui/material';
import {
  canSaveCatalog,
  configSummary,
  editorForRow,
  KIND_FIELDS,
  kindLabel,
  LAKEHOUSE_KINDS,
  newEditor,
  secretLabel,
  typedSecret,
  withKind,
  type CatalogConfigRow,
  type CatalogEditor,
  type LakehouseKind,
} from './lakehouseLogic';
import { useLakehouse } from './useLakehouse';

const code = { fontFamily: 'monospace', fontSize: '0.85em' } as const;

export function LakehousePanel() {
  const { rows, error, editor, setEditor, deleting, setDeleting, busy, save, remove } = useLakehouse();
  return (
    <Box data-testid="lakehouse-panel">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, mb: 1 }}>
        <Typography variant="h6" component="h3" sx={{ flex: 1 }}>
          Lakehouse catalogs
        </Typography>
        <Button variant="outlined" size="small" onClick={() => setEditor(newEditor())}>
          Add catalog
        </Button>
      </Box>
      <Typography variant="body2" sx={{ color: 'text.secondary', mb: 2 }}>
        Named configurations for AWS Glue, Databricks Unity, and GCP BigLake. Pipelines reference these by name in their{' '}
        <Box component="code" sx={code}>
          publish_target
        </Box>{' '}
        block; secrets are stored in your OS keychain and never persisted in plain text.
      </Typography>
      {error && (
        <Alert severity="error" sx={{ mb: 2, overflowWrap: 'anywhere' }}>
          {error}
        </Alert>
      )}
      {rows === null ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          Loading catalogs…
        </Typography>
      ) : rows.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          No catalog configurations yet. Add one to enable auto-publish from pipelines.
        </Typography>
      ) : (
        <CatalogList rows={rows} onEdit={(r) => setEditor(editorForRow(r))} onDelete={setDeleting} />
      )}
      {editor && <CatalogEditorDialog editor={editor} busy={busy} onChange={setEditor} onCancel={() => setEditor(null)} onSave={() => void save()} />}
      <DeleteCatalogDialog deleting={deleting} busy={busy} onCancel={() => setDeleting(null)} onDelete={() => void remove()} />
    </Box>
  );
}

function CatalogList(props: { rows: CatalogConfigRow[]; onEdit(r: CatalogConfigRow): void; onDelete(r: CatalogConfigRow): void }) {
  return (
    <Box component="ul" aria-label="Lakehouse catalogs" sx={{ listStyle: 'none', p: 0, m: 0 }}>
      {props.rows.map((r) => (
        <Box
          component="li"
          key={`${r.workspace_id}:${r.name}`}
          data-testid="lakehouse-row"
          data-name={r.name}
          onClick={() => props.onEdit(r)}
          sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 1, px: 1, borderBottom: 1, borderColor: 'divider', cursor: 'pointer', '&:hover': { bgcolor: 'action.hover' } }}
        >
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
              <Typography variant="body2" sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
                {r.name}
              </Typography>
              <Typography variant="caption" sx={{ color: 'text.secondary' }}>
                {kindLabel(r.kind)}
              </Typography>
              <Chip size="small" variant="outlined" label={r.secret_ref ? 'Secret' : 'No secret'} />
            </Box>
            <Typography variant="caption" sx={{ color: 'text.secondary', fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
              {configSummary(r)}
            </Typography>
          </Box>
          <Button size="small" onClick={(e) => (e.stopPropagation(), props.onEdit(r))}>
            Edit
          </Button>
          <Button size="small" color="error" onClick={(e) => (e.stopPropagation(), props.onDelete(r))}>
            Delete
          </Button>
        </Box>
      ))}
    </Box>
  );
}

function DeleteCatalogDialog(props: { deleting: CatalogConfigRow | null; busy: boolean; onCancel(): void; onDelete(): void }) {
  const { deleting, busy } = props;
  return (
    <Dialog open={deleting !== null} onClose={() => !busy && props.onCancel()} maxWidth="xs" fullWidth aria-labelledby="lakehouse-delete-title">
      <DialogTitle id="lakehouse-delete-title">Delete catalog?</DialogTitle>
      <DialogContent>
        {deleting && (
          <DialogContentText>
            <Box component="code" sx={code}>
              {deleting.name}
            </Box>{' '}
            ({kindLabel(deleting.kind)}) will be removed. The associated keychain entry is wiped too. Pipelines that reference this catalog by name will
            fail at publish-time until they&apos;re updated.
          </DialogContentText>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onCancel} disabled={busy}>
          Cancel
        </Button>
        <Button color="error" variant="contained" onClick={props.onDelete} disabled={busy}>
          Delete
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function CatalogEditorDialog(props: { editor: CatalogEditor; busy: boolean; onChange(e: CatalogEditor): void; onCancel(): void; onSave(): void }) {
  const { editor: e, onChange } = props;
  const creating = e.mode === 'create';
  const secret = secretLabel(e.kind);
  const untouchedStored = !creating && !e.secretEdited;
  return (
    <Dialog open onClose={props.onCancel} maxWidth="sm" fullWidth aria-labelledby="lakehouse-editor-title">
      <DialogTitle id="lakehouse-editor-title">{creating ? 'Add lakehouse catalog' : `Edit ${e.name}`}</DialogTitle>
      <DialogContent dividers sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <TextField
          label="Name"
          size="small"
          value={e.name}
          disabled={!creating}
          onChange={(ev) => onChange({ ...e, name: ev.target.value })}
          helperText={
            creating ? 'Unique per workspace. Pipelines reference this in publish_target.catalog_config_name.' : 'Name is the stable identifier pipelines reference; cannot be changed.'
          }
        />
        <TextField select label="Kind" size="small" value={e.kind} disabled={!creating} onChange={(ev) => onChange(withKind(e, ev.target.value as LakehouseKind))}>
          {LAKEHOUSE_KINDS.map((k) => (
            <MenuItem key={k.kind} value={k.kind}>
              {k.label}
            </MenuItem>
          ))}
        </TextField>
        {KIND_FIELDS[e.kind].map((f) => (
          <TextField
            key={f.key}
            label={f.label}
            size="small"
            value={e.values[f.key] ?? ''}
            placeholder={f.placeholder}
            helperText={f.help}
            onChange={(ev) => onChange({ ...e, values: { ...e.values, [f.key]: ev.target.value } })}
          />
        ))}
        {e.kind === 'glue' && (
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            Glue uses the run-target&apos;s static credentials today (region + access keys).
          </Typography>
        )}
        {secret && (
          <TextField
            label={secret}
            size="small"
            type="password"
            autoComplete="new-password"
            value={e.secret}
            onChange={(ev) => onChange(typedSecret(e, ev.target.value))}
            helperText={untouchedStored ? 'Leave unchanged to keep the existing secret. Edit to replace; clear to remove.' : 'Stored in your OS keychain.'}
          />
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onCancel}>Cancel</Button>
        <Button variant="contained" disabled={!canSaveCatalog(e, props.busy)} onClick={props.onSave}>
          Save
        </Button>
      </DialogActions>
    </Dialog>
  );
}
