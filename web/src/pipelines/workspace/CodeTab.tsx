import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, Paper, Stack, Typography } from '@mui/material';
import { errorText, invoke } from '../../lib/bridge';
import { copyText } from '../../lib/copyText';
import { RunTargetSelect } from '../RunsTab';
import type { PipelineWorkspaceState } from './usePipelineWorkspace';

/** The Code tab: the script the pipeline compiles to for the chosen runner. */
export function CodeTab({ w }: { w: PipelineWorkspaceState }) {
  const { ed } = w;
  return (
    <Box sx={{ p: 2 }}>
      <RunTargetSelect targets={w.data.targets} value={ed.targetId} onChange={ed.setTargetId} />
      <Typography variant="caption" color="text.secondary" component="div" sx={{ my: 1 }}>
        Changing the run target recompiles the script for its dialect (the embedded SQL engine's, BigQuery's or Spark SQL).
      </Typography>
      <CompiledScript specText={ed.specText} pipelineId={ed.pipelineId} runTargetId={ed.targetId} />
    </Box>
  );
}

interface Compiled {
  target_kind?: string;
  language?: string;
  script?: string;
  runnable?: boolean;
  warnings?: string[];
  errors?: string[];
}

function CompiledScript(props: { specText: string; pipelineId: string; runTargetId: string; runTargetKind?: string }) {
  const [result, setResult] = useState<Compiled | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [compiling, setCompiling] = useState(false);
  const compile = useCallback(async () => {
    if (!props.specText.trim() && !props.pipelineId.trim()) return setResult(null);
    setCompiling(true);
    setError(null);
    try {
      setResult(
        await invoke<Compiled>('compile_pipeline_script_for_target', {
          args: {
            specJson: props.specText || null,
            pipelineId: props.pipelineId || null,
            runTargetId: props.runTargetKind ? null : props.runTargetId || null,
            runTargetKind: props.runTargetKind ?? null,
          },
        }),
      );
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCompiling(false);
    }
  }, [props.specText, props.pipelineId, props.runTargetId, props.runTargetKind]);
  useEffect(() => {
    const t = window.setTimeout(() => void compile(), 400);
    return () => window.clearTimeout(t);
  }, [compile]);
  const [copied, setCopied] = useState<'ok' | 'failed' | null>(null);
  useEffect(() => {
    if (!copied) return;
    const t = window.setTimeout(() => setCopied(null), 1500);
    return () => window.clearTimeout(t);
  }, [copied]);
  const copy = async () => setCopied((await copyText(result?.script ?? '')) ? 'ok' : 'failed');
  return (
    <Paper variant="outlined" sx={{ p: 2 }} data-testid="compiled-script">
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
        <Typography variant="subtitle1">Compiled script</Typography>
        <Chip size="small" label={`target: ${result?.target_kind || props.runTargetKind || 'local'}`} />
        <Chip size="small" label={result?.language === 'python' ? 'PySpark' : 'SQL'} />
        {result?.runnable === false && <Chip size="small" color="warning" label="not runnable" />}
        <Box sx={{ flex: 1 }} />
        <Button size="small" disabled={!result?.script} onClick={() => void copy()}>
          {copied === 'ok' ? 'Copied ✓' : copied === 'failed' ? 'Copy failed' : 'Copy'}
        </Button>
        <Button size="small" disabled={compiling} onClick={() => void compile()}>
          {compiling ? 'Compiling…' : 'Recompile'}
        </Button>
      </Stack>
      <Typography variant="caption" color="text.secondary" component="div" sx={{ my: 1 }}>
        Read-only preview of what will run when you dispatch to this RunTarget. Edit the DAG to change the script.
      </Typography>
      {error && <Alert severity="error">{error}</Alert>}
      {!!result?.errors?.length && (
        <Alert severity="error">
          Cannot compile for this target: {result.errors.join(' · ')}
        </Alert>
      )}
      {!!result?.warnings?.length && <Alert severity="warning">{result.warnings.join(' · ')}</Alert>}
      <Box component="pre" sx={{ fontFamily: 'monospace', fontSize: 12, maxHeight: 360, overflow: 'auto', bgcolor: 'action.hover', p: 1, borderRadius: 1 }}>
        {compiling ? '…' : result?.script || '(no script yet)'}
      </Box>
    </Paper>
  );
}
