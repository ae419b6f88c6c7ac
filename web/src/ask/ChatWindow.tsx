// The floating "Korvu AI" window: the shared chat over any view. It sends
// through the same Ask turn; it has no Plan section, no blocking and no
// streaming bubble.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { shortcutText } from '../lib/keys';
import { Box, IconButton, Tooltip, Typography } from '@mui/material';
import AutoAwesomeOutlined from '@mui/icons-material/AutoAwesomeOutlined';
import CloseRounded from '@mui/icons-material/CloseRounded';
import ForumOutlined from '@mui/icons-material/ForumOutlined';
import { chatWindowStart } from './askViewLogic';
import { ChatPanel } from './ChatPanel';
import type { AskHost } from './useAskHost';

/** Mounted while open and for the 180 ms it takes to fade out; `entered` runs the fade in. */
function useWindowPresence(open: boolean) {
  const [shown, setShown] = useState(open);
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    if (open) {
      setShown(true);
      const t = requestAnimationFrame(() => setEntered(true));
      return () => cancelAnimationFrame(t);
    }
    setEntered(false);
    const t = setTimeout(() => setShown(false), 180);
    return () => clearTimeout(t);
  }, [open]);
  return { shown, entered };
}

// A click outside the panel closes it.
function useCloseOnOutsideClick(open: boolean, panelRef: RefObject<HTMLDivElement | null>, onClose: () => void) {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const el = panelRef.current;
      const target = e.target as Node | null;
      if (!el || !target || el.contains(target)) return;
      // Menus and popovers of the panel live in a portal; they count as inside.
      if ((target as Element).closest?.('.MuiPopover-root, .MuiMenu-root, .MuiTooltip-popper')) return;
      onClose();
    };
    window.addEventListener('pointerdown', onDown);
    return () => window.removeEventListener('pointerdown', onDown);
  }, [open, panelRef, onClose]);
}

/** The title bar, which drags the window within the page. */
function WindowTitle(props: { pos: { x: number; y: number }; onMove(position: { x: number; y: number }): void; onClose(): void }) {
  const { pos } = props;
  const startDrag = (e: React.PointerEvent) => {
    if ((e.target as Element).closest('button')) return;
    const dx = e.clientX - pos.x;
    const dy = e.clientY - pos.y;
    const move = (ev: PointerEvent) =>
      props.onMove({ x: Math.max(0, Math.min(window.innerWidth - 120, ev.clientX - dx)), y: Math.max(0, Math.min(window.innerHeight - 48, ev.clientY - dy)) });
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <Box onPointerDown={startDrag} sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1, borderBottom: 1, borderColor: 'divider', cursor: 'move', userSelect: 'none' }}>
      <AutoAwesomeOutlined fontSize="small" color="primary" />
      <Typography variant="subtitle1" sx={{ fontWeight: 700 }}>
        Korvu AI
      </Typography>
      <ForumOutlined fontSize="small" sx={{ color: 'text.secondary' }} />
      <Box sx={{ flex: 1 }} />
      <Tooltip title={`Close (${shortcutText('J')})`}>
        <IconButton size="small" aria-label={`Close (${shortcutText('J')})`} onClick={props.onClose}>
          <CloseRounded fontSize="small" />
        </IconButton>
      </Tooltip>
    </Box>
  );
}

export function ChatWindow(props: {
  open: boolean;
  onClose(): void;
  host: AskHost;
  /** Kept by the shell while the page lives. */
  position: { x: number; y: number } | null;
  onMove(position: { x: number; y: number }): void;
}) {
  const { host } = props;
  const panelRef = useRef<HTMLDivElement>(null);
  const { shown, entered } = useWindowPresence(props.open);
  useCloseOnOutsideClick(props.open, panelRef, props.onClose);

  if (!shown) return null;
  const pos = props.position ?? chatWindowStart(window.innerWidth, window.innerHeight);

  return (
    <Box
      ref={panelRef}
      role="dialog"
      aria-label="Korvu AI"
      data-testid="chat-window"
      sx={{
        position: 'fixed',
        left: pos.x,
        top: pos.y,
        width: 480,
        maxWidth: '100vw',
        height: 560,
        maxHeight: '100vh',
        zIndex: 1300,
        bgcolor: 'background.paper',
        border: 1,
        borderColor: 'divider',
        borderRadius: 2,
        boxShadow: 12,
        display: 'flex',
        flexDirection: 'column',
        overflow: 'hidden',
        opacity: entered ? 1 : 0,
        transform: entered ? 'none' : 'translateY(12px)',
        transition: 'opacity 160ms ease-out, transform 160ms ease-out',
        '@media (prefers-reduced-motion: reduce)': { transition: 'none' },
      }}
    >
      <WindowTitle pos={pos} onMove={props.onMove} onClose={props.onClose} />
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <ChatPanel
          messages={host.chat}
          input={host.input}
          onInput={host.setInput}
          onSubmit={() => void host.runner.submit()}
          actions={host.messageActions}
          showExamples={host.showExamples}
          onToggleExamples={host.toggleExamples}
          engineLoading={host.engine.loading}
          engineProgress={host.engine.progress}
        />
      </Box>
    </Box>
  );
}
