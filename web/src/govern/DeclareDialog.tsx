// One dialog for the four declarations: it closes only when the core stored the
// declaration, and otherwise stays open with the core's own error.
import { useState, type ReactNode } from 'react';
import { Alert, Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack } from '@mui/material';
import { errorText } from '../lib/bridge';
import { refusalText } from './governLogic';

export function DeclareDialog(props: {
  open: boolean;
  title: string;
  submitLabel: string;
  canSubmit: boolean;
  onSubmit(): Promise<unknown>;
  onDone(): void;
  onCancel(): void;
  children: ReactNode;
}) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = (after: () => void) => {
    setError(null);
    after();
  };
  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      await props.onSubmit();
      close(props.onDone);
    } catch (e) {
      setError(refusalText(errorText(e)));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={props.open} onClose={() => close(props.onCancel)} fullWidth maxWidth="sm">
      <DialogTitle>{props.title}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          {props.children}
          {error && (
            <Alert severity="error" data-testid="declare-error" sx={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
              {error}
            </Alert>
          )}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={() => close(props.onCancel)}>Cancel</Button>
        <Button variant="contained" disabled={!props.canSubmit || busy} onClick={() => void submit()}>
          {props.submitLabel}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
