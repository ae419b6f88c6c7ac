// Binds catalog datasets to the semantic model of the current schema, so SQL
// generation grounds on them. The model is found by the SHA-256 of the very
// schema text an Ask turn sends, which is why the tab signs it itself.
import { useCallback, useEffect, useState } from 'react';
import { useCommand } from '../lib/useCommand';
import { Box, Button, Checkbox, FormControlLabel, TextField, Typography } from '@mui/material';
import { schemaInfoText } from '../ask/turn';
import type { Severity } from '../lib/toastQueue';
import { boundDatasetIds, type CatalogDatasetRow } from './catalogLogic';
import { sha256Hex } from './sha256';
import { Panel, useCatalogCall } from './widgets';

export const UNKNOWN_SIGNATURE = 'schema_unknown';

const modelText = (v: unknown): string | null => (v == null ? null : typeof v === 'string' ? v : JSON.stringify(v));

/** The schema's signature, the model text found for it, the ticked datasets and their save. */
function useSemanticBindings(schemaKey: string, toast: (text: string, severity?: Severity) => void) {
  const { call } = useCatalogCall();
  const [text, setText] = useState('');
  const [checked, setChecked] = useState<Set<string>>(new Set());
  // A newer schema's signing replaces an older one still on its way.
  const { value: signed, track: sign } = useCommand<string>();
  const signature = signed ?? null;
  const saving = useCommand();

  const load = useCallback(
    async (sig: string) => {
      const bySig = await call('get_semantic_model_for_signature', { schemaSignature: sig });
      if (!bySig.ok) return toast(`Failed to load semantic model: ${bySig.error}`, 'error');
      let t = modelText(bySig.value);
      if (t === null) {
        const general = await call('get_semantic_model', {});
        if (!general.ok) return toast(`Failed to load semantic model: ${general.error}`, 'error');
        t = modelText(general.value);
      }
      setText(t ?? '');
      setChecked(new Set(boundDatasetIds(t)));
    },
    [call, toast],
  );

  useEffect(() => {
    void sign(async () => {
      const r = await call('get_schema_info', {});
      const schema = r.ok && r.value != null ? schemaInfoText(r.value) : '';
      return schema.trim() === '' ? UNKNOWN_SIGNATURE : sha256Hex(schema);
    });
  }, [call, sign, schemaKey]);
  useEffect(() => {
    if (signature) void load(signature);
  }, [signature, load]);

  const save = async () => {
    if (!signature || signature === UNKNOWN_SIGNATURE) return;
    await saving.track(async () => {
      const r = await call('merge_semantic_catalog_bindings', { schemaSignature: signature, datasetIds: [...checked], replace: true }, `${checked.size} datasets`);
      if (!r.ok) return toast(`Save failed: ${r.error}`, 'error');
      toast('Catalog bindings merged into semantic model', 'success');
      void load(signature);
    });
  };
  const toggle = (id: string) =>
    setChecked((s) => {
      const n = new Set(s);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
  const busy = saving.pending;
  const canSave = !busy && signature !== null && signature !== UNKNOWN_SIGNATURE;
  return { signature, text, checked, busy, canSave, load, save, toggle };
}

function DatasetChecklist(p: { datasets: CatalogDatasetRow[]; checked: Set<string>; toggle(id: string): void }) {
  if (p.datasets.length === 0)
    return (
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        No catalog datasets yet. Register datasets from Connect first.
      </Typography>
    );
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column' }}>
      {p.datasets.map((d) => (
        <FormControlLabel
          key={d.datasetId}
          control={<Checkbox size="small" checked={p.checked.has(d.datasetId)} onChange={() => p.toggle(d.datasetId)} />}
          label={`${d.name} (${d.layer})`}
          sx={{ minWidth: 0, '& .MuiFormControlLabel-label': { overflowWrap: 'anywhere' } }}
        />
      ))}
    </Box>
  );
}

export function SemanticTab(p: { datasets: CatalogDatasetRow[]; schemaKey: string; toast(text: string, severity?: Severity): void }) {
  const { signature, text, checked, busy, canSave, load, save, toggle } = useSemanticBindings(p.schemaKey, p.toast);
  return (
    <Panel title="Semantic model ↔ catalog" subtitle="Persist catalog_dataset_ids inside the semantic JSON for this schema signature." testId="semantic-bindings">
      <Box sx={{ display: 'flex', gap: 3, alignItems: 'center', flexWrap: 'wrap' }}>
        <Box>
          <Typography variant="overline" sx={{ color: 'text.secondary' }}>
            Datasets
          </Typography>
          <Typography variant="h5" component="p">
            {p.datasets.length}
          </Typography>
        </Box>
        <Typography variant="body2" data-testid="schema-signature" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere', minWidth: 0, flex: 1 }}>
          Schema signature: {signature ?? '…'}
        </Typography>
      </Box>
      <TextField label="Semantic model payload (read-only)" value={text} multiline minRows={6} maxRows={16} fullWidth slotProps={{ htmlInput: { readOnly: true } }} />
      <DatasetChecklist datasets={p.datasets} checked={checked} toggle={toggle} />
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <Button size="small" onClick={() => signature && void load(signature)}>
          Reload model
        </Button>
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          {busy ? '…' : 'Save bindings'}
        </Typography>
        <Button size="small" variant="contained" disabled={!canSave} onClick={() => void save()}>
          Merge selected IDs into semantic model
        </Button>
      </Box>
    </Panel>
  );
}
