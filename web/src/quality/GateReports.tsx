// The gate-report browser: recent runs on the left, the selected run's
// evaluations on the right, failing first.
import { useEffect, useState } from 'react';
import { Box, Button, IconButton, Typography } from '@mui/material';
import { ArrowLeft, Check, RefreshCw, X } from 'lucide-react';
import { detailBody, detailSummary, failingFirst, isPass, runTally, selectedRun, type PipelineRun } from './reportLogic';
import { shortTime, type DqRule, type GateReport } from './ruleLogic';

const TINT = { error: 'error.main', success: 'success.main', neutral: 'text.disabled' } as const;

function activate(fn: () => void) {
  return (e: React.KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      fn();
    }
  };
}

export function GateReports(props: {
  runs: PipelineRun[];
  reports: Map<string, GateReport[]>;
  rules: DqRule[];
  selectedId: string | null;
  onSelect(runId: string): void;
  onLoadReports(runId: string): void;
  onBack(): void;
  onRefresh(): void;
}) {
  const { runs, reports } = props;
  const run = selectedRun(runs, props.selectedId);
  const { onLoadReports } = props;
  useEffect(() => {
    if (run && !reports.has(run.run_id)) onLoadReports(run.run_id);
  }, [run, reports, onLoadReports]);
  const ruleName = (id: string) => props.rules.find((r) => r.rule_id === id)?.name ?? id;

  return (
    <Box sx={{ p: 3 }} data-testid="gate-reports">
      <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1.5, mb: 2 }}>
        <IconButton aria-label="Back to rules" onClick={props.onBack}>
          <ArrowLeft size={18} />
        </IconButton>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="h2" component="h1">
            Gate reports
          </Typography>
          <Typography sx={{ color: 'text.secondary' }}>Pick a recent pipeline run to inspect the DQ evaluations that fired.</Typography>
        </Box>
        <IconButton aria-label="Refresh gate reports" onClick={props.onRefresh}>
          <RefreshCw size={18} />
        </IconButton>
      </Box>
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start' }}>
        <Box sx={{ width: 300, flexShrink: 0, border: 1, borderColor: 'divider', borderRadius: 2, overflow: 'hidden' }} role="list" aria-label="Recent runs">
          {runs.length === 0 ? (
            <Typography sx={{ p: 2, color: 'text.secondary' }}>No recent pipeline runs. Runs appear here after they complete.</Typography>
          ) : (
            runs.map((r) => (
              <RunItem key={r.run_id} run={r} got={reports.get(r.run_id)} selected={r.run_id === run?.run_id} onSelect={() => props.onSelect(r.run_id)} />
            ))
          )}
        </Box>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          {run ? <RunReports run={run} reports={reports.get(run.run_id) ?? []} ruleName={ruleName} /> : <NoRun onBack={props.onBack} />}
        </Box>
      </Box>
    </Box>
  );
}

function RunItem(props: { run: PipelineRun; got: GateReport[] | undefined; selected: boolean; onSelect(): void }) {
  const { run: r, got, selected } = props;
  const t = runTally(got);
  return (
    <Box
      role="listitem"
      tabIndex={0}
      data-run={r.run_id}
      aria-current={selected ? 'true' : undefined}
      onClick={props.onSelect}
      onKeyDown={activate(props.onSelect)}
      sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1, cursor: 'pointer', borderBottom: 1, borderColor: 'divider', bgcolor: selected ? 'action.selected' : undefined }}
    >
      <Box data-testid="run-dot" data-tone={t.tone} sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: TINT[t.tone], flexShrink: 0 }} />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography variant="body2" noWrap sx={{ fontWeight: 600 }}>
          {r.pipeline_id || 'Pipeline'}
        </Typography>
        <Typography variant="caption" noWrap component="div" sx={{ color: 'text.secondary' }}>
          {r.run_id.slice(0, 12)} · {shortTime(r.created_at)}
        </Typography>
      </Box>
      <Typography variant="caption" data-testid="run-counts" sx={{ flexShrink: 0, display: 'flex', gap: 0.5 }}>
        {!got || got.length === 0 ? (
          '—'
        ) : (
          <>
            {t.failing > 0 && <Box component="span" sx={{ color: 'error.main' }}>{`${t.failing}✗`}</Box>}
            {t.passing > 0 && <Box component="span" sx={{ color: 'success.main' }}>{`${t.passing}✓`}</Box>}
          </>
        )}
      </Typography>
    </Box>
  );
}

function NoRun(props: { onBack(): void }) {
  return (
    <Box sx={{ p: 4, textAlign: 'center', border: 1, borderStyle: 'dashed', borderColor: 'divider', borderRadius: 2 }}>
      <Typography variant="h3">Select a run from the left</Typography>
      <Typography sx={{ color: 'text.secondary', my: 1 }}>You'll see every expectation that fired for that run, grouped by failing first.</Typography>
      <Button onClick={props.onBack}>Back to rules</Button>
    </Box>
  );
}

function RunReports(props: { run: PipelineRun; reports: GateReport[]; ruleName(id: string): string }) {
  const { run, reports } = props;
  const t = runTally(reports);
  const [open, setOpen] = useState<number | null>(null);
  useEffect(() => setOpen(null), [run.run_id]);
  return (
    <Box>
      <Box sx={{ p: 2, borderRadius: 2, border: 1, borderColor: TINT[t.tone], mb: 1.5 }} data-testid="run-header" data-tone={t.tone}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
          <Typography sx={{ fontWeight: 600, flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>
            {run.pipeline_id || 'Pipeline'} · {shortTime(run.created_at)}
          </Typography>
          <Typography variant="caption" data-testid="run-badge" sx={{ fontWeight: 700, color: t.failing > 0 ? 'error.main' : 'success.main' }}>
            {t.failing > 0 ? `${t.failing} failing` : `${t.passing} passing`}
          </Typography>
        </Box>
        <Typography variant="caption" sx={{ color: 'text.secondary', fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
          run {run.run_id}
        </Typography>
      </Box>
      {reports.length === 0 ? (
        <Box sx={{ p: 3, textAlign: 'center' }}>
          <Typography sx={{ fontWeight: 600 }}>No DQ results recorded for this run</Typography>
          <Typography sx={{ color: 'text.secondary' }}>
            Reports appear once a pipeline in this run's scope evaluates its rules. Attach a rule via its scope to see it here.
          </Typography>
        </Box>
      ) : (
        <Box role="list" aria-label="Gate reports of the run" sx={{ border: 1, borderColor: 'divider', borderRadius: 2, overflow: 'hidden' }}>
          {failingFirst(reports).map((r) => {
            const pass = isPass(r);
            const summary = detailSummary(r.details_json);
            const expanded = open === r.id;
            return (
              <Box key={r.id} role="listitem" data-report={r.rule_id} data-outcome={pass ? 'pass' : 'fail'} sx={{ borderBottom: 1, borderColor: 'divider' }}>
                <Box
                  tabIndex={0}
                  aria-expanded={expanded}
                  onClick={() => setOpen(expanded ? null : r.id)}
                  onKeyDown={activate(() => setOpen(expanded ? null : r.id))}
                  sx={{ display: 'flex', alignItems: 'center', gap: 1.25, px: 1.5, py: 1, cursor: 'pointer' }}
                >
                  <Box sx={{ color: pass ? 'success.main' : 'error.main', display: 'flex' }} aria-label={pass ? 'Passed' : 'Failed'}>
                    {pass ? <Check size={16} /> : <X size={16} />}
                  </Box>
                  <Box sx={{ flex: 1, minWidth: 0 }}>
                    <Typography variant="body2" sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
                      {props.ruleName(r.rule_id)}
                    </Typography>
                    {summary !== null && (
                      <Typography variant="caption" noWrap component="div" data-testid="report-summary" sx={{ color: pass ? 'text.secondary' : 'error.main' }}>
                        {summary}
                      </Typography>
                    )}
                  </Box>
                  <Typography variant="caption" sx={{ color: 'text.secondary', flexShrink: 0 }}>
                    {shortTime(r.created_at)}
                  </Typography>
                </Box>
                {expanded && r.details_json && (
                  <Box sx={{ px: 1.5, pb: 1.5 }}>
                    <Box component="pre" sx={{ m: 0, p: 1, fontSize: 12, maxHeight: 260, overflow: 'auto', bgcolor: 'action.hover', borderRadius: 1 }}>
                      {detailBody(r.details_json)}
                    </Box>
                    <Button size="small" sx={{ mt: 0.5 }} onClick={() => void navigator.clipboard?.writeText(r.details_json).catch(() => {})}>
                      Copy details JSON
                    </Button>
                  </Box>
                )}
              </Box>
            );
          })}
        </Box>
      )}
    </Box>
  );
}
