import { Box, Button, Dialog, DialogActions, DialogContent, Typography } from '@mui/material';
import { Sparkles } from 'lucide-react';
import { shortcutText } from '../lib/keys';
import { TOP_BAR_HEIGHT } from '../lib/layout';
import { KeyCap } from './ShortcutsSheet';

const FEATURES: ReadonlyArray<[string, string]> = [
  [
    'Connect — mount data sources',
    'Add local paths or cloud warehouses. Register assets to unlock other phases. The guided milestone stepper stays on Connect; use the left rail to jump between phases once data is mounted.',
  ],
  [
    'Ask — natural language to insights',
    'The Ask tab is the only place you should see the full NL transcript while you are asking questions. The Korvu AI dock and floating overlay are hidden there so you are not juggling two chats.',
  ],
  [
    'Explore — browse the catalog visually',
    'Explore charts the tables you have already registered and runs them through the same SQL editor as SQL Lab; SQL Lab in the left rail keeps your saved queries and jobs.',
  ],
  [
    'Dashboards — visualize instantly',
    'Drag widgets, pick chart types, and share layout presets. The tab strip links to SQL Lab so dashboards stay focused on layout while SQL stays in one execution surface.',
  ],
  [
    'Agent — control plane operator',
    'Capture intent, review metadata-backed proposals, approve or reject artifacts, then hand off to BYOC, SQL Lab, or pipelines. Advanced tooling for legacy agent runs stays tucked away inside the workspace.',
  ],
];

const PROMPTS = [
  'Product goals: try "build me a pipeline", "build me a dashboard", or "run the agent to …" to route workspaces.',
  'Forecast lane: try prompts like "forecast next 12 weeks of revenue by region".',
  'Time-series stats lane: try "run decomposition and outlier analysis for weekly orders".',
  'ML experimental lane: try "use ARIMA-style modeling for churn trend and explain uncertainty".',
];

/** The introduction shown at every start until it is closed once. */
export function FirstRunDialog(props: {
  open: boolean;
  onClose(): void;
}) {
  const keys: Array<[string, string]> = [
    [shortcutText('K'), 'Command palette — workspaces, recent items, and actions'],
    [shortcutText('I'), 'Inspector — the trace, the log of core commands and the session cost line'],
    [shortcutText('J'), 'Toggle Korvu AI floating overlay (disabled while Ask is active)'],
    [shortcutText('1–6'), 'Jump to Sources, Catalog, Ask, Pipelines, Dashboards and Decisions'],
    ['Left rail', 'All phases (Connect, Explore, Dashboards, …); collapse with the chevron'],
    ['Status bar', 'Toggle Compact / Comfortable density for shell spacing'],
  ];
  return (
    <Dialog open={props.open} onClose={props.onClose} maxWidth="md" fullWidth aria-labelledby="first-run-title" data-testid="first-run-dialog"
      // Below the top bar: an undecorated window's own controls stay usable while it shows.
      sx={{ zIndex: 1299, top: TOP_BAR_HEIGHT }}
      slotProps={{ backdrop: { sx: { top: TOP_BAR_HEIGHT } } }}
    >
      <DialogContent>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5 }}>
          <Box aria-hidden sx={{ width: 40, height: 40, borderRadius: 2, bgcolor: 'primary.main', color: 'primary.contrastText', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
            <Sparkles size={22} />
          </Box>
          <Box>
            <Typography id="first-run-title" variant="h1" component="h2">
              Korvudb
            </Typography>
            <Typography sx={{ color: 'text.secondary', fontSize: '0.875rem' }}>AI-native data intelligence. Query, visualize, and govern your data in one place.</Typography>
          </Box>
        </Box>
        <Box sx={{ mt: 2.5, display: 'grid', gap: 1.25 }}>
          {FEATURES.map(([title, text]) => (
            <Box key={title}>
              <Typography sx={{ fontWeight: 600, fontSize: '0.875rem' }}>{title}</Typography>
              <Typography sx={{ color: 'text.secondary', fontSize: '0.8125rem' }}>{text}</Typography>
            </Box>
          ))}
        </Box>
        <Box sx={(t) => ({ mt: 2.5, p: 1.5, borderRadius: 2, border: `1px solid ${t.shell.border}` })}>
          <Typography sx={{ fontWeight: 600, fontSize: '0.875rem', mb: 1 }}>Keyboard shortcuts</Typography>
          {keys.map(([k, text]) => (
            <Box key={k} sx={{ display: 'flex', gap: 1.5, alignItems: 'center', py: 0.25 }}>
              <Box sx={{ minWidth: 84, flexShrink: 0 }}>
                <KeyCap>{k}</KeyCap>
              </Box>
              <Typography sx={{ fontSize: '0.8125rem' }}>{text}</Typography>
            </Box>
          ))}
        </Box>
        <Typography sx={{ fontWeight: 600, fontSize: '0.875rem', mt: 2.5, mb: 0.5 }}>Advanced prompt examples</Typography>
        {PROMPTS.map((p) => (
          <Typography key={p} sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>
            {p}
          </Typography>
        ))}
      </DialogContent>
      <DialogActions>
        <Button variant="contained" onClick={props.onClose}>
          Start exploring
        </Button>
      </DialogActions>
    </Dialog>
  );
}
