import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import { errorText, invoke, type Args } from '../../bridge';
import type { Severity } from '../toastQueue';

export interface Probe {
  command: string;
  args?: Args;
}

export type Load = { state: 'loading' } | { state: 'ok'; count: number | null } | { state: 'unavailable' };

/** The core's answer for a command this build does not register. */
export const MISSING_COMMAND = /^\s*Command \S+ not found\s*$/;

/**
 * How a failed read shows: a command this build lacks is the calm "not
 * available" state; any other failure of a list read counts as an empty list
 * (the failure goes to the log, not to the screen).
 */
export function failedReadState(text: string): Load {
  return MISSING_COMMAND.test(text) ? { state: 'unavailable' } : { state: 'ok', count: 0 };
}

/**
 * The frame of a view whose own screen is not in the page yet: its title, and
 * the outcome of the core read it starts from. It shows what the core says,
 * never sample data.
 */
export function ViewSurface(props: {
  title: string;
  blurb: string;
  probe?: Probe;
  /** Kept for the views' own screens, which report actions the user starts. */
  toast?(text: string, severity?: Severity): void;
  children?: ReactNode;
}) {
  const { probe } = props;
  const [load, setLoad] = useState<Load>({ state: probe ? 'loading' : 'ok', count: null } as Load);

  const run = useCallback(
    async (isGone: () => boolean) => {
      if (!probe) return;
      setLoad({ state: 'loading' });
      try {
        const answer = await invoke<unknown>(probe.command, probe.args ?? {});
        if (isGone()) return;
        setLoad({ state: 'ok', count: Array.isArray(answer) ? answer.length : null });
      } catch (e) {
        if (isGone()) return;
        const text = errorText(e);
        console.warn(`[view] ${probe.command} failed:`, text);
        setLoad(failedReadState(text));
      }
    },
    [probe],
  );

  useEffect(() => {
    let gone = false;
    void run(() => gone);
    return () => {
      gone = true;
    };
  }, [run]);

  return (
    <Box data-testid="view-surface" sx={{ p: 3, maxWidth: 960 }}>
      <Typography variant="h1" component="h1">
        {props.title}
      </Typography>
      <Typography variant="body2" sx={{ color: 'text.secondary', mt: 0.5 }}>
        {props.blurb}
      </Typography>
      {load.state === 'unavailable' && (
        <Typography data-testid="view-unavailable" variant="body2" sx={{ mt: 2, color: 'text.secondary' }}>
          This view is not available in this build yet.
        </Typography>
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
