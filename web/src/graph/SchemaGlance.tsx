// "Your schema, at a glance": after each new connection, until dismissed in
// this workspace, the new source's tables with an offer to register them all
// as bronze datasets.
import { useEffect, useState } from 'react';
import { Alert, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { GraphLens } from './GraphLens';
import { GLANCE_DISMISSED_PREFERENCE, glanceDismissed, glanceDismissedPayload, registrationText } from './graphModel';

type Outcome = { text: string; severity: 'success' | 'warning' | 'error' };

export function SchemaGlance(props: { connectionCounter: number }) {
  const { connectionCounter } = props;
  const [open, setOpen] = useState(false);
  const { pending: busy, track: registering } = useCommand<void>();
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  // Each new connection asks again; only the newest answer opens the glance.
  const { track: readDismissal } = useCommand<void>();

  useEffect(() => {
    if (connectionCounter === 0) return;
    setOutcome(null);
    void readDismissal(async (live) => {
      const dismissed = await invoke<unknown>('list_workspace_preferences').then(
        glanceDismissed,
        // An unreadable flag is not a dismissal.
        () => false,
      );
      if (live() && !dismissed) setOpen(true);
    });
  }, [connectionCounter, readDismissal]);

  const close = () => {
    if (busy) return;
    setOpen(false);
    invoke('save_workspace_preference', { name: GLANCE_DISMISSED_PREFERENCE, payload: glanceDismissedPayload(new Date()) }).catch(() => undefined);
  };

  const register = () =>
    registering(async () => {
      try {
        const report = await invoke<{ errors?: unknown }>('auto_register_bronze_from_active_engine');
        const r = registrationText(report);
        if (Array.isArray(report?.errors) && report.errors.length > 0) console.warn('[SchemaGlance] bronze registration errors:', report.errors);
        setOutcome(r);
      } catch (e) {
        setOutcome({ text: errorText(e), severity: 'error' });
      }
    });

  return (
    <Dialog open={open} onClose={close} maxWidth="md" fullWidth aria-labelledby="schema-glance-title">
      <DialogTitle id="schema-glance-title">Your schema, at a glance</DialogTitle>
      <DialogContent dividers>
        <Typography variant="body2" sx={{ color: 'text.secondary', mb: 2 }}>
          These are the tables we just discovered in your data source, with inferred foreign-key relationships where column names line up.
          Registering them as bronze datasets makes them available to the catalog, the AI drafter, and downstream pipelines — all in one click.
        </Typography>
        <Box sx={{ height: 360, border: 1, borderColor: 'divider', borderRadius: 1, overflow: 'hidden' }}>
          {open && <GraphLens lockedMode="schema" compact />}
        </Box>
        {outcome && (
          <Alert severity={outcome.severity} data-testid="glance-outcome" sx={{ mt: 2, overflowWrap: 'anywhere' }}>
            {outcome.text}
          </Alert>
        )}
      </DialogContent>
      <DialogActions>
        {outcome && outcome.severity !== 'error' ? (
          <Button variant="contained" onClick={close}>
            Done
          </Button>
        ) : (
          <>
            <Button onClick={close} disabled={busy}>
              Skip for now
            </Button>
            <Button variant="contained" onClick={() => void register()} disabled={busy}>
              {busy ? 'Registering…' : 'Register all as bronze'}
            </Button>
          </>
        )}
      </DialogActions>
    </Dialog>
  );
}
