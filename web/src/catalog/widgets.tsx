// The catalog's small building blocks: the status widgets (empty state, error
// block, loading skeleton), a titled panel, a text field row and the call
// helper that logs every action to the inspector.
import { useCallback, useRef, type ReactNode } from 'react';
import { Alert, AlertTitle, Box, Button, Paper, Skeleton, TextField, Typography, type TextFieldProps } from '@mui/material';
import { errorText, invoke, type CommandCall } from '../lib/bridge';
import { useInspectorTelemetry } from '../lib/TelemetryProvider';
import { useCommand } from '../lib/useCommand';

export function EmptyState(p: { title: string; text?: ReactNode; children?: ReactNode }) {
  return (
    <Box data-testid="catalog-empty" sx={{ py: 3, px: 2, textAlign: 'center', color: 'text.secondary' }}>
      <Typography variant="subtitle2" sx={{ color: 'text.primary' }}>
        {p.title}
      </Typography>
      {p.text && (
        <Typography variant="body2" sx={{ mt: 0.5, overflowWrap: 'anywhere' }}>
          {p.text}
        </Typography>
      )}
      {p.children && <Box sx={{ mt: 1.5, display: 'flex', gap: 1, justifyContent: 'center', flexWrap: 'wrap', alignItems: 'center' }}>{p.children}</Box>}
    </Box>
  );
}

export function ErrorBlock(p: { title: string; error: string; onRetry?: () => void; retryLabel?: string }) {
  return (
    <Alert
      severity="error"
      role="alert"
      action={
        p.onRetry && (
          <Button color="inherit" size="small" onClick={p.onRetry}>
            {p.retryLabel ?? 'Retry'}
          </Button>
        )
      }
      sx={{ '& .MuiAlert-message': { minWidth: 0, overflowWrap: 'anywhere' } }}
    >
      <AlertTitle>{p.title}</AlertTitle>
      <Box component="span">{p.error}</Box>
    </Alert>
  );
}

export function LoadingSkeleton(p: { label: string; rows?: number }) {
  return (
    <Box role="status" aria-busy="true" sx={{ py: 1 }}>
      <Typography variant="body2" sx={{ color: 'text.secondary', mb: 1 }}>
        {p.label}
      </Typography>
      {Array.from({ length: p.rows ?? 3 }, (_, i) => (
        <Skeleton key={i} variant="rounded" height={22} sx={{ mb: 0.75 }} />
      ))}
    </Box>
  );
}

export function Panel(p: { title: string; subtitle?: string; children: ReactNode; action?: ReactNode; testId?: string }) {
  return (
    <Paper variant="outlined" data-testid={p.testId} sx={{ p: 2, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 1.25 }}>
      <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="subtitle1" component="h3" sx={{ fontWeight: 600 }}>
            {p.title}
          </Typography>
          {p.subtitle && (
            <Typography variant="body2" sx={{ color: 'text.secondary' }}>
              {p.subtitle}
            </Typography>
          )}
        </Box>
        {p.action}
      </Box>
      {p.children}
    </Paper>
  );
}

export function Field(p: TextFieldProps & { label: string }) {
  return <TextField size="small" fullWidth autoComplete="off" {...p} />;
}

export function FieldRow(p: { children: ReactNode; min?: number }) {
  return <Box sx={{ display: 'grid', gap: 1.25, gridTemplateColumns: `repeat(auto-fill, minmax(${p.min ?? 200}px, 1fr))` }}>{p.children}</Box>;
}

/** JSON shown as text, indented by two blanks. */
export function JsonBlock(p: { value: unknown; testId?: string }) {
  const text = typeof p.value === 'string' ? p.value : JSON.stringify(p.value, null, 2);
  return (
    <Box
      component="pre"
      data-testid={p.testId}
      sx={{ m: 0, p: 1.25, borderRadius: 1, bgcolor: 'action.hover', fontSize: 12, overflow: 'auto', maxHeight: 320, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
    >
      {text}
    </Box>
  );
}

export function ErrorText(p: { text: string }) {
  return (
    <Typography variant="body2" role="alert" sx={{ color: 'error.main', overflowWrap: 'anywhere', whiteSpace: 'pre-wrap' }}>
      {p.text}
    </Typography>
  );
}

export type CallOutcome<T> = { ok: true; value: T } | { ok: false; error: string };

/**
 * Calls a command and logs it to the inspector as a command entry; answers
 * that arrive after the tab has gone are dropped (the promise never settles).
 */
export function useCatalogCall() {
  // The telemetry value changes with every entry; the helpers must not, or
  // every logged call would re-run the loads that depend on them.
  const current = useInspectorTelemetry();
  const telemetry = useRef(current);
  telemetry.current = current;
  const { alive } = useCommand();
  const call = useCallback(
    async <T,>(...[command, args, summary]: [...CommandCall, string?]): Promise<CallOutcome<T>> => {
      let outcome: CallOutcome<T>;
      try {
        outcome = { ok: true, value: await invoke<T>(...([command, args] as CommandCall)) };
      } catch (e) {
        outcome = { ok: false, error: errorText(e) };
      }
      if (summary !== undefined) telemetry.current.pushCommand({ command, summary, ok: outcome.ok });
      if (!alive.current) return new Promise<never>(() => {});
      return outcome;
    },
    [alive],
  );
  const trace = useCallback((level: 'info' | 'warn' | 'error', message: string, detail?: string) => telemetry.current.pushTrace({ level, message, detail }), []);
  return { call, trace };
}
