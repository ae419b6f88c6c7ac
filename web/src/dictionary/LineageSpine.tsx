// A pipeline's lineage as stage chips and parent-to-child lines, or the three
// stages a pipeline passes before it has run.
import { Box, Chip, Step, StepLabel, Stepper, Tooltip, Typography } from '@mui/material';
import { activeStep, SPINE_STAGES, spineEdges, stageColour, type LineageEvent } from './lineageSpine';

export function LineageSpine(props: { events: readonly LineageEvent[]; activeStage?: string }) {
  const { events } = props;
  if (!events.length) {
    const active = activeStep(props.activeStage ?? 'publish');
    return (
      <Box data-testid="lineage-spine">
        <Typography variant="caption" color="text.secondary">
          Lineage spine — run a pipeline to populate real edges
        </Typography>
        <Stepper activeStep={active} alternativeLabel sx={{ mt: 1 }}>
          {SPINE_STAGES.map((s, i) => (
            <Step key={s.stage} completed={i <= active}>
              <StepLabel optional={<Typography variant="caption">{s.caption}</Typography>}>{s.label}</StepLabel>
            </Step>
          ))}
        </Stepper>
      </Box>
    );
  }
  const edges = spineEdges(events);
  return (
    <Box data-testid="lineage-spine">
      <Typography variant="caption" color="text.secondary">
        Lineage graph ({events.length} events, {edges.length} edges)
      </Typography>
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5, my: 1 }}>
        {events.map((e) => (
          <Tooltip key={e.lineage_id} title={`${e.artifact_type}: ${e.artifact_id}`}>
            <Chip size="small" variant="outlined" label={e.stage} sx={{ color: stageColour(e.stage), borderColor: stageColour(e.stage) }} />
          </Tooltip>
        ))}
      </Box>
      {edges.map((line, i) => (
        <Typography key={i} variant="caption" component="div" sx={{ fontFamily: 'monospace' }}>
          {line}
        </Typography>
      ))}
    </Box>
  );
}
