import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Alert, Box, Button, Typography } from '@mui/material';
import { errorText, invoke, type Args } from '../../bridge';
import type { Severity } from '../toastQueue';

export interface Probe {
  command: string;
  args?: Args;
}

type Load = { state: 'loading' } | { state: 'ok'; count: number | null } | { state: 'error'; text: string };

/**
 * The frame of a view whose own screen is not in the page yet: its title, and
 * the outcome of the core read it starts from. It shows what the core says,
 * never sample data.
 */
export function ViewSurface(props: {
  title: string;
  blurb: string;
  probe?: Probe;
  toast(text: string, severity?: Severity): void;
  children?: ReactNode;
}) {
  const { probe, title, toast } = props;
  const [load, setLoad] = useState<Load>({ state: probe ? 'loading' : 'ok', count: null } as Load);

  const run = useCallback(
    async (fromUser: boolean, isGone: () => boolean) => {
      if (!probe) return;
      setLoad({ state: 'loading' });
      try {
        const answer = await invoke<unknown>(probe.command, probe.args ?? {});
        if (isGone()) return;
        setLoad({ state: 'ok', count: Array.isArray(answer) ? answer.length : null });
      } catch (e) {
        if (isGone()) return;
        const text = errorText(e);
        setLoad({ state: 'error', text });
        if (fromUser) toast(`Could not load ${title}: ${text}`, 'error');
      }
    },
    [probe, title, toast],
  );

  useEffect(() => {
    let gone = false;
    void run(false, () => gone);
    return () => {
      gone = true;
    };
  }, [run]);

  return (
    <Box data-testid="view-surface" sx={{ p: 3, maxWidth: 960 }}>
      <Typography variant="h1" component="h1">
        {title}
      </Typography>
      <Typography variant="body2" sx={{ color: 'text.secondary', mt: 0.5 }}>
        {props.blurb}
      </Typography>
      {load.state === 'error' && (
        <Alert
          data-testid="view-error"
          severity="error"
          sx={{ mt: 2 }}
          action={
            <Button color="inherit" size="small" onClick={() => void run(true, () => false)}>
              Retry
            </Button>
          }
        >
          {load.text}
        </Alert>
      )}
      {load.state === 'ok' && load.count === 0 && (
        <Typography data-testid="view-empty" variant="body2" sx={{ mt: 2, color: 'text.secondary' }}>
          Nothing here yet.
        </Typography>
      )}
      {load.state === 'ok' && load.count !== null && load.count > 0 && (
        <Typography data-testid="view-count" variant="body2" sx={{ mt: 2 }}>
          {load.count} {load.count === 1 ? 'item' : 'items'} in this workspace.
        </Typography>
      )}
      {props.children}
    </Box>
  );
}
