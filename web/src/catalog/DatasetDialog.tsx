// Registering and editing a catalog dataset: auto-discovery from the active
// connection, or the manual form.
import { useEffect, useState } from 'react';
import { Alert, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, MenuItem, Tab, Tabs, Typography } from '@mui/material';
import { autoDiscoverLabel, autoDiscoverMessage, datasetInput, LAKE_ZONES, type BronzeReport, type CatalogDatasetRow, type DatasetForm } from './catalogLogic';
import { useCommand } from '../lib/useCommand';
import { Field, useCatalogCall } from './widgets';

const FORMATS = ['', 'iceberg', 'delta', 'raw', 'native'];

export function AutoDiscoverButton(p: { connectionLabel: string | null; label?: string; onDone(): void }) {
  const { call } = useCatalogCall();
  const { pending: busy, track } = useCommand();
  const [message, setMessage] = useState<{ text: string; severity: 'success' | 'warning' | 'error' } | null>(null);
  const run = () =>
    track(async () => {
      setMessage(null);
      const r = await call<BronzeReport>('auto_register_bronze_from_active_engine', {}, 'auto-discover bronze');
      if (!r.ok) return setMessage({ text: r.error, severity: 'error' });
      setMessage(autoDiscoverMessage(r.value ?? {}));
      p.onDone();
    });
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1, alignItems: 'center' }}>
      <Button variant="outlined" size="small" disabled={busy} onClick={() => void run()}>
        {busy ? 'Registering…' : (p.label ?? autoDiscoverLabel(p.connectionLabel))}
      </Button>
      {message && (
        <Alert severity={message.severity} sx={{ overflowWrap: 'anywhere' }}>
          {message.text}
        </Alert>
      )}
    </Box>
  );
}

function ManualFields(p: { form: DatasetForm; editing: boolean; error: string | null; set(k: keyof DatasetForm): (e: React.ChangeEvent<HTMLInputElement>) => void }) {
  const { form, set } = p;
  return (
    <>
      <Field label="Name" placeholder="orders_bronze" value={form.name} onChange={set('name')} disabled={p.editing} />
      <Field
        select
        label="Tier"
        value={form.layer}
        onChange={set('layer')}
        helperText="Bronze for raw landing; silver/gold for curated outputs."
        slotProps={{ select: { renderValue: (v) => String(v) } }}
      >
        {LAKE_ZONES.map((z) => (
          <MenuItem key={z.zone} value={z.zone} sx={{ display: 'block' }}>
            <Typography variant="body2">{z.zone}</Typography>
            <Typography variant="caption" sx={{ color: 'text.secondary' }}>
              {z.description}
            </Typography>
          </MenuItem>
        ))}
      </Field>
      <Field
        label="Storage location"
        placeholder="bq://project.dataset.table — or — s3://bucket/prefix"
        value={form.sinkUri}
        onChange={set('sinkUri')}
        helperText="The wire address KorvuDB reads and writes against (e.g. bq://, s3://, file://)."
      />
      <Field label="Owner (optional)" value={form.owner} onChange={set('owner')} />
      <Field
        select
        label="Table format (optional)"
        value={form.openTableFormat}
        onChange={set('openTableFormat')}
        helperText="Iceberg or Delta enables time-travel and transactional writes."
        slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
      >
        {FORMATS.map((f) => (
          <MenuItem key={f || 'none'} value={f}>
            {f || 'None'}
          </MenuItem>
        ))}
      </Field>
      {p.error && <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>{p.error}</Alert>}
    </>
  );
}

export function DatasetDialog(p: {
  open: boolean;
  edited: CatalogDatasetRow | null;
  connectionLabel: string | null;
  hasConnections: boolean;
  onClose(): void;
  onSaved(): void;
}) {
  const { call, trace } = useCatalogCall();
  const editing = p.edited !== null;
  const [tab, setTab] = useState<'auto' | 'manual'>('auto');
  const [form, setForm] = useState<DatasetForm>({ name: '', layer: 'bronze', sinkUri: '', owner: '', openTableFormat: '' });
  const saving = useCommand();
  const { reset } = saving;
  useEffect(() => {
    if (!p.open) return;
    const e = p.edited;
    setForm({ name: e?.name ?? '', layer: e?.layer || 'bronze', sinkUri: e?.sinkUri ?? '', owner: e?.owner ?? '', openTableFormat: e?.openTableFormat ?? '' });
    setTab('auto');
    reset();
  }, [p.open, p.edited, reset]);
  const showTabs = !editing && p.hasConnections;
  const manual = !showTabs || tab === 'manual';
  const set = (k: keyof DatasetForm) => (e: React.ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value }));
  const save = () =>
    saving.track(async () => {
      const dataset = datasetInput(form, p.edited, Date.now());
      const r = await call('upsert_catalog_dataset', { dataset }, dataset.datasetId);
      if (!r.ok) {
        trace('error', 'upsert_catalog_dataset failed', r.error);
        throw r.error;
      }
      p.onSaved();
      p.onClose();
    });
  return (
    <Dialog open={p.open} onClose={p.onClose} fullWidth maxWidth="sm" aria-labelledby="catalog-dataset-dialog">
      <DialogTitle id="catalog-dataset-dialog">{editing ? 'Edit Dataset' : 'Register a dataset'}</DialogTitle>
      {showTabs && (
        <Tabs value={tab} onChange={(_, v) => setTab(v)} sx={{ px: 3 }}>
          <Tab value="auto" label="Auto-discover" />
          <Tab value="manual" label="Manual" />
        </Tabs>
      )}
      <DialogContent sx={{ display: 'flex', flexDirection: 'column', gap: 2, pt: '16px !important' }}>
        {manual ? (
          <ManualFields form={form} editing={editing} error={saving.error} set={set} />
        ) : (
          <>
            <Typography variant="body2">
              Discover tables in {p.connectionLabel ?? 'the active connection'} and register them as bronze datasets in the catalog. You can edit each one
              afterwards.
            </Typography>
            <AutoDiscoverButton connectionLabel={p.connectionLabel} onDone={p.onSaved} />
          </>
        )}
      </DialogContent>
      <DialogActions>
        {manual ? (
          <>
            <Button onClick={p.onClose}>Cancel</Button>
            <Button variant="contained" disabled={saving.pending || form.name.trim() === '' || form.sinkUri.trim() === ''} onClick={() => void save()}>
              {editing ? 'Save' : 'Create'}
            </Button>
          </>
        ) : (
          <Button onClick={p.onClose}>Done</Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
