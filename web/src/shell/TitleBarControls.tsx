import { useEffect, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Box, ButtonBase, Tooltip } from '@mui/material';
import { currentPlatformKind, loadWindowControls, type WindowControls } from '../lib/bridge';

const iconProps = { fill: 'none', stroke: 'currentColor', strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

const MinimizeIcon = () => (
  <svg width={14} height={14} viewBox="0 0 14 14" strokeWidth={1.75} {...iconProps} aria-hidden>
    <path d="M2.5 7h9" />
  </svg>
);
const MaximizeIcon = () => (
  <svg width={11} height={11} viewBox="0 0 11 11" strokeWidth={1.25} {...iconProps} aria-hidden>
    <rect x="1" y="1" width="9" height="9" rx="1" />
  </svg>
);
const RestoreIcon = () => (
  <svg width={11} height={11} viewBox="0 0 11 11" strokeWidth={1.25} {...iconProps} aria-hidden>
    <rect x="1" y="3" width="7" height="7" rx="1" />
    <path d="M3 3V2a1 1 0 0 1 1-1h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1H8" />
  </svg>
);
const CloseIcon = () => (
  <svg width={14} height={14} viewBox="0 0 14 14" strokeWidth={1.75} {...iconProps} aria-hidden>
    <path d="M3 3l8 8M11 3l-8 8" />
  </svg>
);

function ControlButton(props: { label: string; danger?: boolean; onActivate: () => void; children: ReactNode }) {
  const { label, danger, onActivate, children } = props;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onActivate();
    }
  };
  return (
    <Tooltip title={label} placement="bottom">
      <ButtonBase
        aria-label={label}
        onClick={onActivate}
        onKeyDown={onKeyDown}
        disableRipple
        sx={(theme) => ({
          width: 46,
          height: '100%',
          color: 'text.secondary',
          transition: 'background-color 100ms, color 100ms',
          '&:hover': danger
            ? { backgroundColor: '#e81123', color: '#ffffff' }
            : { backgroundColor: theme.palette.action.hover, color: 'text.primary' },
          '&.Mui-focusVisible': { outline: `2px solid ${theme.palette.primary.main}`, outlineOffset: -2 },
        })}
      >
        {children}
      </ButtonBase>
    </Tooltip>
  );
}

/** Minimise, maximise/restore and close, for the borderless desktop window on Windows and Linux. */
export function TitleBarControls() {
  const [controls, setControls] = useState<WindowControls | null>(null);
  const [maximized, setMaximized] = useState(false);
  const [kind] = useState(currentPlatformKind);

  useEffect(() => {
    if (kind === 'macos' || kind === 'web') return;
    let gone = false;
    let unsubscribe: (() => void) | null = null;
    const readState = (c: WindowControls) =>
      c.isMaximized().then(
        (m) => !gone && setMaximized(m),
        () => !gone && setMaximized(false),
      );
    loadWindowControls().then(async (c) => {
      if (gone || !c) return;
      setControls(c);
      void readState(c);
      try {
        const off = await c.onResized(() => void readState(c));
        if (gone) off();
        else unsubscribe = off;
      } catch {
        /* no resize updates; the buttons still work */
      }
    });
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, [kind]);

  if (!controls) return null;
  const ignore = () => undefined;
  return (
    <Box data-korvu-drag-region="false" sx={{ display: 'flex', alignSelf: 'stretch', height: '100%', WebkitAppRegion: 'no-drag' }}>
      <ControlButton label="Minimize" onActivate={() => void controls.minimize().catch(ignore)}>
        <MinimizeIcon />
      </ControlButton>
      <ControlButton
        label={maximized ? 'Restore' : 'Maximize'}
        onActivate={() => void controls.toggleMaximize().catch(ignore)}
      >
        {maximized ? <RestoreIcon /> : <MaximizeIcon />}
      </ControlButton>
      <ControlButton label="Close" danger onActivate={() => void controls.close().catch(ignore)}>
        <CloseIcon />
      </ControlButton>
    </Box>
  );
}
