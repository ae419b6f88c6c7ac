// "Mapping Studio": a drafted source → target mapping sent to the review queue.
import { useEffect, useRef, useState } from 'react';
import { Alert, Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Stack, Switch, TextField, Typography } from '@mui/material';
import { invoke, invokeQuiet } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { DraftBox } from './DraftBox';
import { mappingDraftContext, mappingStudioProposal } from './governLogic';
import type { CatalogDataset } from './specModel';
import { draftOutcome } from './workspaceLogic';

const EXAMPLES = ['Map raw_users.id to dim_customer.customer_id, lowercase emails', 'Cast amount to DECIMAL(18,2), drop legacy_flag', 'Merge as SCD2 on customer_id'];
const LAYERS = ['bronze', 'silver', 'gold'];

/** The catalog's datasets, read again each time the studio opens. */
function useCatalogDatasets(open: boolean): CatalogDataset[] {
  const read = useCommand<CatalogDataset[]>();
  const { track, cancel } = read;
  useEffect(() => {
    if (!open) return;
    void track(async () => {
      const rows = await invokeQuiet<CatalogDataset[]>('list_catalog_datasets', { limit: 300, layer: null });
      return Array.isArray(rows) ? rows : [];
    });
    return () => cancel();
  }, [open, track, cancel]);
  return read.value ?? [];
}

export function MappingStudio(props: { open: boolean; onClose(): void; onQueued(): void }) {
  const datasets = useCatalogDatasets(props.open);
  const [sourceId, setSourceId] = useState('');
  const [targetId, setTargetId] = useState('');
  const [targetLayer, setTargetLayer] = useState('silver');
  const [json, setJson] = useState('');
  const [tweak, setTweak] = useState(false);
  const sendCall = useCommand<void>();
  const sending = sendCall.pending;
  const error = sendCall.error;
  const pendingDraft = useRef<{ id: string; json: string } | null>(null);

  const source = datasets.find((d) => d.datasetId === sourceId);
  const takeDraft = (text: string, id: string) => {
    setJson(text);
    pendingDraft.current = { id, json: text };
  };
  const send = () =>
    sendCall.track(async () => {
      await invoke('enqueue_unified_proposal', { input: mappingStudioProposal(Date.now(), sourceId, targetId, json) });
      const pending = pendingDraft.current;
      if (pending) {
        pendingDraft.current = null;
        void invokeQuiet('record_nl_draft_outcome', { draftId: pending.id, outcome: draftOutcome(json, pending.json) });
      }
      props.onQueued();
    });
  return (
    <Dialog open={props.open} onClose={() => !sending && props.onClose()} fullWidth maxWidth="md">
      <DialogTitle>Mapping Studio</DialogTitle>
      <DialogContent>
        <Stack spacing={1.5} sx={{ pt: 1 }}>
          <Typography variant="body2" color="text.secondary">
            Pick a source and target dataset, describe the mapping, and we'll generate a validated <code>mapping_spec_v1</code> for you. The proposal goes through the existing review
            queue before anything runs.
          </Typography>
          <Stack direction={{ xs: 'column', sm: 'row' }} spacing={1}>
            <DatasetSelect label="Source dataset" empty="— pick source —" datasets={datasets} value={sourceId} onChange={setSourceId} />
            <DatasetSelect label="Target dataset" empty="— pick target —" datasets={datasets} value={targetId} onChange={setTargetId} />
            <TextField select size="small" label="Target layer" value={targetLayer} onChange={(e) => setTargetLayer(e.target.value)} sx={{ minWidth: 140 }}>
              {LAYERS.map((l) => (
                <MenuItem key={l} value={l}>
                  {l}
                </MenuItem>
              ))}
            </TextField>
          </Stack>
          <DraftBox
            kind="mapping"
            placeholder="e.g. Map raw_users.id to dim_customer.customer_id, lowercase emails, drop legacy_flag"
            examples={EXAMPLES}
            context={mappingDraftContext(source, targetId, targetLayer)}
            disabled={!sourceId || !targetId || sending}
            onDraft={(text, _warnings, id) => takeDraft(text, id)}
            onPick={(text, id) => takeDraft(text, id)}
          />
          {error && (
            <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>
              {error}
            </Alert>
          )}
          <MappingJson json={json} onJson={setJson} tweak={tweak} onTweak={setTweak} />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button disabled={sending} onClick={props.onClose}>
          Cancel
        </Button>
        <Button variant="contained" disabled={sending || !json.trim() || !sourceId || !targetId} onClick={() => void send()}>
          {sending ? 'Sending…' : 'Send for approval'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function DatasetSelect(props: { label: string; empty: string; datasets: CatalogDataset[]; value: string; onChange(v: string): void }) {
  return (
    <TextField select size="small" label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)} fullWidth slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}>
      <MenuItem value="">{props.empty}</MenuItem>
      {props.datasets.map((d) => (
        <MenuItem key={d.datasetId} value={d.datasetId}>
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', mr: 1 }}>
            {d.name}
          </Box>
          <Chip size="small" label={d.layer || '—'} />
        </MenuItem>
      ))}
    </TextField>
  );
}

/** The mapping as drafted, or an editor for it with "Tweak JSON" on. */
function MappingJson(props: { json: string; onJson(text: string): void; tweak: boolean; onTweak(on: boolean): void }) {
  const { json, tweak } = props;
  return (
    <>
      <FormControlLabel control={<Switch checked={tweak} onChange={(e) => props.onTweak(e.target.checked)} />} label="Tweak JSON" />
      {tweak ? (
        <TextField label="Mapping JSON" multiline rows={10} value={json} onChange={(e) => props.onJson(e.target.value)} slotProps={{ htmlInput: { spellCheck: false, style: { fontFamily: 'monospace' } } }} />
      ) : (
        json && (
          <Box component="pre" data-testid="mapping-json" sx={{ m: 0, maxHeight: 280, overflow: 'auto', fontSize: 12, fontFamily: 'monospace', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
            {json}
          </Box>
        )
      )}
    </>
  );
}
