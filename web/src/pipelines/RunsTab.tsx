// The "Runs" tab: start runs, follow them, read why one failed.
import { Box, Button, Chip, MenuItem, Paper, Select, Stack, Tooltip, Typography } from '@mui/material';
import { failureView, forecast, isFailedStatus, runAge, statusLook, type PipelineRun, type RunLogLine } from './runs';
import type { RunTargetRow } from './workspaceLogic';

export interface DqReport {
  id: number | string;
  rule_id: string;
  passed: boolean | number;
  details_json?: string | null;
}

export function RunTargetSelect(props: { targets: readonly RunTargetRow[]; value: string; onChange(id: string): void }) {
  return (
    <Select size="small" value={props.targets.length ? props.value : 'rt_local_stub'} onChange={(e) => props.onChange(String(e.target.value))} sx={{ minWidth: 200 }} aria-label="Run target">
      {props.targets.length ? (
        props.targets.map((t) => (
          <MenuItem key={t.run_target_id} value={t.run_target_id}>
            {t.name} ({t.kind})
          </MenuItem>
        ))
      ) : (
        <MenuItem value="rt_local_stub">rt_local_stub (default)</MenuItem>
      )}
    </Select>
  );
}

export function RunsTab(props: {
  busy: boolean;
  runs: readonly PipelineRun[];
  loaded: boolean;
  selectedRunId: string | null;
  log: readonly RunLogLine[];
  reports: readonly DqReport[];
  targets: readonly RunTargetRow[];
  targetId: string;
  onTarget(id: string): void;
  onRun(dry: boolean): void;
  onRefresh(): void;
  onPoll(): void;
  onCancel(): void;
  onSelect(runId: string): void;
}) {
  const { runs, log } = props;
  const selected = runs.find((r) => r.run_id === props.selectedRunId) ?? null;
  const chip = props.loaded ? forecast(runs) : null;
  const failure = selected && isFailedStatus(selected.status) ? failureView(selected, log) : null;
  return (
    <Box sx={{ p: 2 }} data-testid="runs-tab">
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', flexWrap: 'wrap', rowGap: 1 }}>
        <RunTargetSelect targets={props.targets} value={props.targetId} onChange={props.onTarget} />
        <Button variant="outlined" disabled={props.busy} onClick={() => props.onRun(true)}>
          Dry run
        </Button>
        <Button variant="contained" disabled={props.busy} onClick={() => props.onRun(false)}>
          Full run
        </Button>
        {chip && (
          <Tooltip title={chip.tooltip}>
            <Chip data-testid="forecast-chip" size="small" label={chip.label} sx={{ opacity: chip.lowConfidence ? 0.7 : 1 }} />
          </Tooltip>
        )}
        <Button disabled={props.busy} onClick={props.onRefresh}>
          Refresh
        </Button>
        <Button disabled={props.busy || !selected} onClick={props.onPoll}>
          Poll
        </Button>
        <Button disabled={props.busy || !selected} onClick={props.onCancel}>
          Cancel
        </Button>
      </Stack>
      <Typography variant="subtitle1" sx={{ mt: 2 }}>
        Run history ({runs.length})
      </Typography>
      {failure && <FailurePanel failure={failure} />}
      {!runs.length && (
        <Typography variant="body2" color="text.secondary" sx={{ my: 1 }}>
          No runs yet for this pipeline.
        </Typography>
      )}
      <RunCards runs={runs} selectedRunId={props.selectedRunId} onSelect={props.onSelect} />
      {selected && <RunDetails log={log} reports={props.reports} />}
    </Box>
  );
}


// Why the selected run failed: the summary, its tags and the log lines around the fault.
function FailurePanel({ failure }: { failure: NonNullable<ReturnType<typeof failureView>> }) {
  return (
    <Paper variant="outlined" data-testid="failure-panel" sx={{ p: 1.5, my: 1, borderColor: 'error.main' }}>
      <Typography variant="subtitle2" color="error">
        Why this run failed
      </Typography>
      <Typography variant="body2" sx={{ my: 0.5, overflowWrap: 'anywhere' }}>
        {failure.summary}
      </Typography>
      <Stack direction="row" spacing={0.5} sx={{ flexWrap: 'wrap', rowGap: 0.5 }}>
        {failure.chips.map((c) => (
          <Chip key={c} size="small" label={c} />
        ))}
      </Stack>
      <Box sx={{ mt: 1, fontFamily: 'monospace', fontSize: 12 }}>
        {failure.context.map(({ line, primary }, i) => (
          <Box key={i} sx={{ fontWeight: primary ? 700 : 400, opacity: primary ? 1 : 0.6, overflowWrap: 'anywhere' }}>
            [{line.level}] {line.message}
          </Box>
        ))}
      </Box>
    </Paper>
  );
}

function RunCards(props: { runs: readonly PipelineRun[]; selectedRunId: string | null; onSelect(runId: string): void }) {
  const now = Date.now();
  return (
    <Stack spacing={0.75} sx={{ my: 1 }}>
      {props.runs.map((r) => {
        const look = statusLook(r.status);
        const pick = () => props.onSelect(r.run_id);
        return (
          <Paper
            key={r.run_id}
            variant="outlined"
            role="button"
            tabIndex={0}
            data-testid="run-card"
            onClick={pick}
            onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), pick())}
            sx={{ p: 1, cursor: 'pointer', borderColor: r.run_id === props.selectedRunId ? 'primary.main' : undefined }}
          >
            <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
              <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: look.dot }} />
              <Chip size="small" color={look.tone} label={look.label} />
              <Typography variant="body2">{r.mode}</Typography>
              <Typography variant="caption" color="text.secondary">
                {runAge(r, now)}
              </Typography>
            </Stack>
            <Typography variant="caption" component="div" sx={{ fontFamily: 'monospace', color: 'text.secondary', overflowWrap: 'anywhere' }}>
              {r.run_id} · {r.run_target_id ?? ''}
            </Typography>
          </Paper>
        );
      })}
    </Stack>
  );
}


// The selected run's log and its data quality reports.
function RunDetails({ log, reports }: { log: readonly RunLogLine[]; reports: readonly DqReport[] }) {
  return (
    <>
      <Typography variant="subtitle2">Logs</Typography>
      <Box data-testid="run-log" sx={{ maxHeight: 240, overflow: 'auto', fontFamily: 'monospace', fontSize: 12, bgcolor: 'action.hover', p: 1, borderRadius: 1 }}>
        {log.length ? log.map((l, i) => <div key={i} style={{ overflowWrap: 'anywhere' }}>[{l.level}] {l.message}</div>) : 'No log lines for this run.'}
      </Box>
      <Typography variant="subtitle2" sx={{ mt: 1.5 }}>
        DQ reports ({reports.length})
      </Typography>
      <Stack spacing={0.5} data-testid="dq-reports">
        {reports.map((r) => (
          <Paper key={String(r.id)} variant="outlined" sx={{ p: 1, borderColor: r.passed ? 'success.main' : 'error.main' }}>
            <Typography variant="body2">
              {r.rule_id} — {r.passed ? 'Passed' : 'Failed'}
            </Typography>
            <Typography variant="caption" component="div" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
              {r.details_json ?? ''}
            </Typography>
          </Paper>
        ))}
      </Stack>
    </>
  );
}
