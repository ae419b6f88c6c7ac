// "Your data plane": where the workspace stands on its way from a connection
// to a pipeline, what the catalog holds per zone, and the one next step.
import { Alert, Box, Button, Chip, CircularProgress, Tooltip, Typography } from '@mui/material';
import { Check } from 'lucide-react';
import type { StageId } from '../lib/nav';
import { catalogLine, nextActionButton, ONBOARDING_STEPS, stepStates, zoneInfo, type LakehouseOverview } from './catalogLogic';
import { Panel } from './widgets';

export function ZoneChip(p: { zone: string }) {
  const info = zoneInfo(p.zone);
  const chip = <Chip size="small" label={p.zone || '—'} color={info?.color ?? 'default'} variant={info ? 'filled' : 'outlined'} />;
  return info ? <Tooltip title={info.description}>{chip}</Tooltip> : chip;
}

function OnboardingSteps(p: { o: LakehouseOverview }) {
  const { o } = p;
  const states = stepStates(o.next_action);
  return (
    <Box sx={{ display: 'flex', gap: 0.75, flexWrap: 'wrap' }}>
      {ONBOARDING_STEPS.map((s, i) => {
        const state = states[i];
        const chip = (
          <Chip
            key={s.id}
            size="small"
            icon={state === 'done' ? <Check size={14} /> : undefined}
            label={`${i + 1}. ${s.label}`}
            color={state === 'done' ? 'success' : state === 'current' ? 'primary' : 'default'}
            variant={state === 'current' ? 'filled' : 'outlined'}
            data-state={state}
          />
        );
        return state === 'current' ? (
          <Tooltip key={s.id} title={o.next_action_hint}>
            {chip}
          </Tooltip>
        ) : (
          chip
        );
      })}
    </Box>
  );
}

function ConnectionsColumn(p: { o: LakehouseOverview }) {
  const { o } = p;
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="overline" sx={{ color: 'text.secondary' }}>
        Connections {o.connections.length}
      </Typography>
      {o.connections.length === 0 ? (
        <Typography variant="body2">None yet</Typography>
      ) : (
        o.connections.slice(0, 4).map((c, i) => (
          <Typography key={`${c.profile_id ?? i}`} variant="body2" noWrap title={`${c.label ?? ''} · ${c.provider ?? ''}`}>
            {c.label} <Box component="span" sx={{ color: 'text.secondary' }}>· {c.provider}</Box>
          </Typography>
        ))
      )}
    </Box>
  );
}

function ZonesColumn(p: { o: LakehouseOverview }) {
  const { o } = p;
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="overline" sx={{ color: 'text.secondary' }}>
        {catalogLine(o)}
      </Typography>
      <Box sx={{ display: 'flex', gap: 1.5, flexWrap: 'wrap' }}>
        {o.layers.map((l) => (
          <Box key={l.layer} sx={{ display: 'flex', alignItems: 'center', gap: 0.75, minWidth: 0 }}>
            <ZoneChip zone={l.layer} />
            <Typography variant="body2" sx={{ fontWeight: 600 }}>
              {l.count}
            </Typography>
            {l.sample.length === 0 ? (
              <Typography variant="body2">—</Typography>
            ) : (
              l.sample.slice(0, 3).map((s) => (
                <Tooltip key={s.dataset_id} title={s.sink_uri}>
                  <Typography variant="caption" sx={{ color: 'text.secondary', maxWidth: 160 }} noWrap>
                    {s.dataset_id}
                  </Typography>
                </Tooltip>
              ))
            )}
          </Box>
        ))}
      </Box>
    </Box>
  );
}

function NextStep(p: { o: LakehouseOverview; inPageAction: { label: string; run(): void } | null; navigateStage(stage: StageId): void }) {
  const { o } = p;
  const button = nextActionButton(o.next_action, 'model', p.inPageAction?.label ?? null);
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
      <Chip size="small" label={o.next_action === 'all_set' ? 'Ready' : 'Next step'} color={o.next_action === 'all_set' ? 'success' : 'primary'} variant="outlined" />
      <Typography variant="body2" sx={{ flex: 1, minWidth: 200 }}>
        {o.next_action_hint}
      </Typography>
      {button?.kind === 'in_page' && (
        <Button size="small" variant="contained" onClick={p.inPageAction?.run}>
          {button.label}
        </Button>
      )}
      {button?.kind === 'navigate' && (
        <Button size="small" variant="contained" onClick={() => p.navigateStage(button.stage)}>
          {button.label}
        </Button>
      )}
      {button?.kind === 'done' && (
        <Button size="small" disabled>
          {button.label}
        </Button>
      )}
    </Box>
  );
}

export function DataPlaneSummary(p: {
  overview: LakehouseOverview | null;
  loading: boolean;
  error: string | null;
  inPageAction: { label: string; run(): void } | null;
  onRefresh(): void;
  navigateStage(stage: StageId): void;
}) {
  const o = p.overview;
  const body = () => {
    if (p.loading && !o) return <CircularProgress size={22} aria-label="Loading data plane" />;
    if (p.error) return <Alert severity="warning" sx={{ overflowWrap: 'anywhere' }}>{p.error}</Alert>;
    if (!o) return null;
    return (
      <>
        <OnboardingSteps o={o} />
        <Box sx={{ display: 'grid', gridTemplateColumns: 'minmax(180px, 1fr) 3fr', gap: 2 }}>
          <ConnectionsColumn o={o} />
          <ZonesColumn o={o} />
        </Box>
        <NextStep o={o} inPageAction={p.inPageAction} navigateStage={p.navigateStage} />
      </>
    );
  };
  return (
    <Panel
      title="Your data plane"
      testId="data-plane"
      action={
        <Button size="small" onClick={p.onRefresh}>
          Refresh
        </Button>
      }
    >
      {body()}
    </Panel>
  );
}
