// The Govern tab's mapping studio: a source and a target dataset, a mapping
// drafted from words, sent to the review queue before anything runs.
import { useEffect, useState, type ReactNode } from 'react';
import { Alert, Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Switch, TextField, Typography } from '@mui/material';
import { errorText, invoke, invokeQuiet } from '../bridge';
import { studioDraftContext, studioProposal } from './mapping';
import type { CatalogDataset } from './specModel';

/** What the natural-language draft box of kind "mapping" is given. */
export interface MappingDraftSlot {
  kind: 'mapping';
  context: ReturnType<typeof studioDraftContext>;
  placeholder: string;
  examples: string[];
  disabled: boolean;
  onDrafted(json: string, warnings: string[], draftId: string | null, intent: string): void;
}

const LAYERS = ['bronze', 'silver', 'gold'];

export function MappingStudio(props: { open: boolean; onClose(): void; onQueued(): void; draftBox?: (slot: MappingDraftSlot) => ReactNode }) {
  const [datasets, setDatasets] = useState<CatalogDataset[]>([]);
  const [sourceId, setSourceId] = useState('');
  const [targetId, setTargetId] = useState('');
  const [layer, setLayer] = useState('silver');
  const [json, setJson] = useState('');
  const [drafted, setDrafted] = useState<{ json: string; id: string | null } | null>(null);
  const [tweak, setTweak] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!props.open) return;
    void invokeQuiet<CatalogDataset[]>('list_catalog_datasets', { limit: 300, layer: null }).then((d) => setDatasets(d ?? []));
  }, [props.open]);

  const source = datasets.find((d) => d.datasetId === sourceId);
  const target = datasets.find((d) => d.datasetId === targetId);
  // Without a draft box the JSON is written by hand.
  const editable = tweak || !props.draftBox;
  const close = () => !sending && props.onClose();

  const send = async () => {
    setSending(true);
    setError(null);
    try {
      await invoke('enqueue_unified_proposal', { input: studioProposal(sourceId, targetId, json, Date.now()) });
      if (drafted?.id) await invokeQuiet('record_nl_draft_outcome', { draftId: drafted.id, outcome: json === drafted.json ? 'accepted' : 'edited' });
      props.onQueued();
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSending(false);
    }
  };

  const pick = (label: string, empty: string, value: string, set: (v: string) => void) => (
    <TextField select size="small" label={label} value={value} onChange={(e) => set(e.target.value)} sx={{ minWidth: 0 }}>
      <MenuItem value="">{empty}</MenuItem>
      {datasets.map((d) => (
        <MenuItem key={d.datasetId} value={d.datasetId} sx={{ gap: 1 }}>
          <Box component="span" sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis' }}>
            {d.name || d.datasetId}
          </Box>
          <Chip size="small" label={d.layer || '—'} />
        </MenuItem>
      ))}
    </TextField>
  );

  return (
    <Dialog open={props.open} onClose={close} fullWidth maxWidth="md" aria-labelledby="mapping-studio-title">
      <DialogTitle id="mapping-studio-title">Mapping Studio</DialogTitle>
      <DialogContent sx={{ display: 'grid', gap: 1.5 }} data-testid="mapping-studio">
        <Typography variant="body2" color="text.secondary">
          Pick a source and target dataset, describe the mapping, and we'll generate a validated <code>mapping_spec_v1</code> for you. The proposal goes through the existing review queue before anything runs.
        </Typography>
        <Box sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr 160px', gap: 1, pt: 1 }}>
          {pick('Source dataset', '— pick source —', sourceId, setSourceId)}
          {pick('Target dataset', '— pick target —', targetId, setTargetId)}
          <TextField select size="small" label="Target layer" value={layer} onChange={(e) => setLayer(e.target.value)}>
            {LAYERS.map((l) => (
              <MenuItem key={l} value={l}>
                {l}
              </MenuItem>
            ))}
          </TextField>
        </Box>
        {props.draftBox?.({
          kind: 'mapping',
          context: studioDraftContext(source, target, layer),
          placeholder: 'e.g. Map raw_users.id to dim_customer.customer_id, lowercase emails, drop legacy_flag',
          examples: ['Map raw_users.id to dim_customer.customer_id, lowercase emails', 'Cast amount to DECIMAL(18,2), drop legacy_flag', 'Merge as SCD2 on customer_id'],
          disabled: !sourceId || !targetId,
          onDrafted: (text, _warnings, id) => {
            setJson(text);
            setDrafted({ json: text, id });
          },
        })}
        {props.draftBox && <FormControlLabel control={<Switch size="small" checked={tweak} onChange={(e) => setTweak(e.target.checked)} />} label="Tweak JSON" />}
        {editable ? (
          <TextField label="Mapping JSON" multiline rows={10} value={json} onChange={(e) => setJson(e.target.value)} slotProps={{ htmlInput: { spellCheck: false, style: { fontFamily: 'monospace', fontSize: 12 } } }} />
        ) : (
          json && (
            <Box component="pre" sx={{ maxHeight: 280, overflow: 'auto', m: 0, p: 1, fontSize: 12, bgcolor: 'action.hover', borderRadius: 1, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
              {json}
            </Box>
          )
        )}
        {error && (
          <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>
            {error}
          </Alert>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={close} disabled={sending}>
          Cancel
        </Button>
        <Button variant="contained" disabled={sending || !json.trim() || !sourceId || !targetId} onClick={() => void send()}>
          {sending ? 'Sending…' : 'Send for approval'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
