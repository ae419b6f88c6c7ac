import { Accordion, AccordionDetails, AccordionSummary, Box, Chip, Typography } from '@mui/material';
import ExpandMoreOutlined from '@mui/icons-material/ExpandMoreOutlined';
import type { ViewId } from '../../lib/nav';

const LINES: Partial<Record<ViewId, string>> = {
  model: 'No tables yet. Connect data first.',
  query: 'No data yet. Connect a source, then ask a question.',
  dashboards: 'No data yet. Connect a source, then build a dashboard.',
  monitor: 'No runs yet. Connect data and run something to see health here.',
  agent_controls: 'No decisions yet. Korvudb will ask for review when an action needs approval.',
};

export function emptyStateLine(view: ViewId): string {
  return LINES[view] ?? 'No data yet. Connect a source to continue.';
}

/** Views that keep their own screen when there is no data, without the onboarding panel. */
export const NO_PANEL_VIEWS: ReadonlySet<ViewId> = new Set(['home', 'configure', 'connect', 'profile', 'quality', 'contracts', 'wrangle', 'publish']);
/** Views whose screen is replaced by the onboarding panel when there is no data. */
export const DATA_VIEWS: ReadonlySet<ViewId> = new Set(['model', 'graph', 'pipelines', 'dashboards', 'query']);

export function OnboardingPanel(props: { view: ViewId; onConnect(): void; onDbSettings(): void }) {
  return (
    <Box sx={{ p: 3, maxWidth: 960 }}>
      <Accordion defaultExpanded data-testid="onboarding-panel" variant="outlined">
        <AccordionSummary expandIcon={<ExpandMoreOutlined />}>
          <Typography variant="h3" component="h2" sx={{ mr: 1 }}>
            Onboarding
          </Typography>
          <Chip size="small" color="warning" label="Connect required" />
        </AccordionSummary>
        <AccordionDetails>
          <Typography data-testid="onboarding-line">{emptyStateLine(props.view)}</Typography>
          <Box sx={{ display: 'flex', gap: 1, mt: 1.5 }}>
            <Chip clickable color="primary" label="Go to Connect (Ctrl+1)" onClick={props.onConnect} />
            <Chip clickable variant="outlined" label="Open DB Settings" onClick={props.onDbSettings} />
          </Box>
        </AccordionDetails>
      </Accordion>
    </Box>
  );
}
