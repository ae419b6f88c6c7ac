// The dashboards view: the composer on top (with the saved dashboards fold)
// and, while there is a widget list, the canvas below it.
import { useState } from 'react';
import { Accordion, AccordionDetails, AccordionSummary, Alert, Box, Button, Chip, CircularProgress, Stack, TextField, Typography } from '@mui/material';
import { useAskTurnState } from '../ask/askTurnStore';
import { useCommand } from '../lib/useCommand';
import { DashboardCanvas, type CanvasShell } from './DashboardCanvas';
import { SavedDashboardsPanel } from './SavedDashboardsPanel';
import { useDashboardSelector } from './store';

export const EMPTY_PROMPT_TOAST = 'Enter a prompt to generate a dashboard';
const GENERATING = new Set(['parsing', 'planned', 'generating_sql', 'executing']);

export interface DashboardsViewProps extends CanvasShell {
  hasTables: boolean;
  submit(text: string): Promise<void>;
}

export function DashboardsView(props: DashboardsViewProps) {
  const { controller } = props;
  // The canvas reads the widgets itself: the composer above it stays as it is while widgets answer.
  const canvasShown = useDashboardSelector((s) => s.widgets !== null);
  const savedVersion = useDashboardSelector((s) => s.savedVersion);
  const turn = useAskTurnState();
  const [text, setText] = useState('');
  // Turns sent from this view do not move the Ask view's phase; the view's own flag covers them.
  const sending = useCommand<void>();
  const busy = GENERATING.has(turn.phase) || sending.pending;

  const generate = () => {
    if (!text.trim()) {
      props.toast(EMPTY_PROMPT_TOAST, 'warning');
      return;
    }
    const t = text;
    setText('');
    void sending.track(() => props.submit(t));
  };

  return (
    <Box sx={{ p: 3 }} data-testid="dashboards-view">
      <Box data-testid="dashboard-composer" sx={{ mb: 3 }}>
        {!props.focusMode && (
          <>
            <Typography variant="h5">What would you like to build?</Typography>
            <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
              Describe a dashboard and AI will compose the charts and layout.
            </Typography>
          </>
        )}
        {!props.hasTables && (
          <Alert
            severity="info"
            sx={{ mb: 2 }}
            action={
              <Button size="small" onClick={props.openConnect}>
                Connect data
              </Button>
            }
          >
            Connect a database first so the AI can read your schema.
          </Alert>
        )}
        <ComposerInput text={text} setText={setText} busy={busy} generate={generate} />
        {turn.phase === 'error' && turn.error && (
          <Alert severity="error" sx={{ mt: 1.5 }} data-testid="composer-error">
            {turn.error.message}
          </Alert>
        )}
        <Button size="small" sx={{ mt: 1 }} onClick={controller.addAskResult}>
          + Add current Ask result
        </Button>
        <SavedFold {...props} savedVersion={savedVersion} />
      </Box>
      {canvasShown && <DashboardCanvas {...props} />}
    </Box>
  );
}

function ComposerInput(props: { text: string; setText(text: string): void; busy: boolean; generate(): void }) {
  const { text, setText, busy, generate } = props;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
      <TextField
        fullWidth
        size="small"
        placeholder="e.g., Revenue trends by region with 5 widgets, MoM growth"
        value={text}
        disabled={busy}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            generate();
          }
        }}
        slotProps={{ htmlInput: { 'data-testid': 'composer-input' } }}
      />
      <Button variant="contained" disabled={busy} onClick={generate} sx={{ minWidth: 130, whiteSpace: 'nowrap' }}>
        {busy ? (
          <>
            <CircularProgress size={16} sx={{ mr: 1 }} color="inherit" />
            Generating…
          </>
        ) : (
          'Generate'
        )}
      </Button>
    </Stack>
  );
}

/** The saved dashboards fold; it reads the list each time it opens, so dashboards saved elsewhere show up. */
function SavedFold(props: DashboardsViewProps & { savedVersion: number }) {
  const { controller } = props;
  const [count, setCount] = useState(0);
  const [foldOpened, setFoldOpened] = useState(0);
  return (
    <Accordion disableGutters variant="outlined" sx={{ mt: 1.5 }} data-testid="saved-fold" onChange={(_, open) => open && setFoldOpened((n) => n + 1)}>
      <AccordionSummary data-testid="saved-fold-toggle">
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Typography variant="subtitle2">Saved dashboards</Typography>
          <Chip size="small" data-testid="saved-count" label={count} variant={count === 0 ? 'outlined' : 'filled'} sx={count === 0 ? { borderStyle: 'dashed' } : undefined} />
        </Stack>
      </AccordionSummary>
      <AccordionDetails>
        <SavedDashboardsPanel embedded load={(doc, saved) => void controller.load(doc, saved)} trace={props.pushTrace} onCount={setCount} reloadKey={`${foldOpened}:${props.savedVersion}`} />
      </AccordionDetails>
    </Accordion>
  );
}
