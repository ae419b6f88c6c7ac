// "Estimate this run": the core's heuristic figures for the editor's spec.
import { useState } from 'react';
import { Alert, Box, Button, Chip, Stack, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import type { Severity } from '../lib/toastQueue';
import { estimateBytes, estimateChip, estimateDuration, estimateRows, estimateWhy, sizeLabel } from './runs';

interface Estimate {
  validation?: { valid?: boolean; errors?: string[]; warnings?: string[]; node_count?: number; level_count?: number; max_depth?: number };
  estimates?: { rows?: number | null; bytes?: number | null; duration_ms?: number | null; confidence?: string };
  policy_warnings?: string[];
}

export function RunEstimate(props: { specText: string; busy: boolean; toast(text: string, severity?: Severity): void }) {
  const [answer, setAnswer] = useState<Estimate | null>(null);
  const [why, setWhy] = useState(false);
  const [raw, setRaw] = useState(false);
  const run = async () => {
    try {
      const a = await invoke<Estimate>('dry_run_pipeline_spec', { specJson: props.specText });
      setAnswer(a);
      if (a?.validation?.valid) props.toast('Estimate ready', 'success');
      else props.toast('Estimate found issues — see details', 'warning');
    } catch (e) {
      props.toast(`Estimate failed: ${errorText(e)}`, 'error');
    }
  };
  const v = answer?.validation;
  const e = answer?.estimates;
  const size = sizeLabel(e?.rows);
  const levels = v?.level_count ?? 0;
  return (
    <Box data-testid="run-estimate" sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gap: 1 }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}>
        <Button size="small" variant="outlined" disabled={props.busy} onClick={() => void run()}>
          Estimate this run
        </Button>
        <Button size="small" onClick={() => setWhy(!why)}>
          {why ? 'Hide why' : 'Why?'}
        </Button>
        <Button size="small" disabled={!answer} onClick={() => setRaw(!raw)}>
          {raw ? 'Hide raw' : 'Raw'}
        </Button>
      </Stack>
      {!answer ? (
        <Typography variant="caption" color="text.secondary">
          Click "Estimate this run" to see how many rows and bytes the pipeline will move.
        </Typography>
      ) : (
        <>
          {v?.valid === false && <Alert severity="error">Won't run as-is: {(v.errors ?? []).join(' · ')}</Alert>}
          {!!v?.warnings?.length && <Alert severity="warning">{v.warnings.join(' · ')}</Alert>}
          {!!answer.policy_warnings?.length && <Alert severity="info">{answer.policy_warnings.join(' · ')}</Alert>}
          <Typography variant="body2">
            About {estimateRows(e?.rows)} · ~{estimateBytes(e?.bytes)} · finishes in {estimateDuration(e?.duration_ms)} — {size.text} ({e?.confidence ?? '—'} confidence)
          </Typography>
          <Chip size="small" color={size.tone} label={estimateChip(v?.node_count ?? 0, levels)} sx={{ justifySelf: 'start' }} />
        </>
      )}
      {why && (
        <Typography variant="caption" color="text.secondary">
          {estimateWhy(v?.node_count ?? 0, levels, v?.max_depth ?? 0)}
        </Typography>
      )}
      {raw && answer && (
        <Box component="pre" sx={{ fontSize: 12, m: 0, overflow: 'auto', bgcolor: 'action.hover', p: 1, borderRadius: 1 }}>
          {JSON.stringify(answer.estimates ?? {}, null, 2)}
        </Box>
      )}
    </Box>
  );
}
