import { useEffect, useRef } from 'react';
import { Box, Chip, type Theme } from '@mui/material';
import { Command } from 'cmdk';
import { Search } from 'lucide-react';
import { AnimatePresence, motion } from 'framer-motion';
import { VIEW_LIST, type ViewId } from '../../lib/viewTable';
import { CONTEXT_COMMANDS, entryValue, PALETTE_ACTIONS, recentLabel } from './paletteEntries';

export interface CommandPaletteProps {
  open: boolean;
  onClose(): void;
  view: ViewId;
  recent: readonly string[];
  onNavigate(view: ViewId): void;
  onOpenRecent(item: string): void;
  onAction(id: string): void;
}

// The dialog's frame and the look of cmdk's parts inside it.
const paletteSx = (t: Theme) => ({
  bgcolor: 'background.paper',
  border: `1px solid ${t.shell.border}`,
  borderRadius: 3,
  boxShadow: t.shell.subtleShadow,
  overflow: 'hidden',
  '& [cmdk-input]': {
    flex: 1,
    border: 0,
    outline: 'none',
    bgcolor: 'transparent',
    color: 'text.primary',
    font: 'inherit',
    fontSize: '0.9375rem',
  },
  '& [cmdk-list]': { maxHeight: 360, overflowY: 'auto', p: 0.5 },
  '& [cmdk-group-heading]': { px: 1.5, py: 0.75, fontSize: 11, fontWeight: 700, color: 'text.secondary', textTransform: 'uppercase', letterSpacing: '0.08em' },
  '& [cmdk-item]': { display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1, borderRadius: 1.5, cursor: 'pointer', fontSize: '0.875rem' },
  '& [cmdk-item][data-selected="true"]': { bgcolor: t.shell.accentSoft ?? t.shell.hover },
  '& [cmdk-empty]': { p: 2, color: 'text.secondary', fontSize: '0.875rem' },
});

export function CommandPalette(props: CommandPaletteProps) {
  const { open, onClose } = props;
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    const t = setTimeout(() => input.current?.focus(), 60);
    return () => clearTimeout(t);
  }, [open]);

  const pick = (fn: () => void) => {
    onClose();
    fn();
  };

  return (
    <AnimatePresence>
      {open && (
        <Box
          key="palette"
          data-testid="command-palette-backdrop"
          onMouseDown={(e) => e.target === e.currentTarget && onClose()}
          sx={{ position: 'fixed', inset: 0, zIndex: 1600, bgcolor: 'rgba(2, 6, 23, 0.5)', backdropFilter: 'blur(4px)' }}
        >
          <motion.div
            initial={{ opacity: 0, scale: 0.96, y: -8 }}
            animate={{ opacity: 1, scale: 1, y: 0 }}
            exit={{ opacity: 0, scale: 0.96, y: -8 }}
            transition={{ type: 'spring', stiffness: 400, damping: 30, mass: 0.8 }}
            style={{ width: 560, maxWidth: '92vw', margin: '18vh auto 0' }}
          >
            <Box
              role="dialog"
              aria-label="Command palette"
              sx={paletteSx}
            >
              <Command
                label="Command palette"
                onKeyDown={(e) => {
                  if (e.key === 'Escape') {
                    e.preventDefault();
                    onClose();
                  }
                }}
              >
                <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 2, py: 1.5, borderBottom: 1, borderColor: 'divider' }}>
                  <Box component="span" sx={{ color: 'text.secondary', display: 'flex' }}>
                    <Search size={16} strokeWidth={1.75} aria-hidden />
                  </Box>
                  <Command.Input ref={input} placeholder="Search workspaces, actions, or recent tables…" />
                </Box>
                <Command.List>
                  <PaletteGroups {...props} pick={pick} />
                </Command.List>
              </Command>
            </Box>
          </motion.div>
        </Box>
      )}
    </AnimatePresence>
  );
}

// The palette's groups: the view's own commands, the views, the actions and the recent items.
function PaletteGroups(props: CommandPaletteProps & { pick(fn: () => void): void }) {
  const { pick } = props;
  const context = CONTEXT_COMMANDS[props.view] ?? [];
  return (
    <>
      <Command.Empty>No results found</Command.Empty>
      {context.length > 0 && (
        <Command.Group heading="Context">
          {context.map((c) => (
            <Command.Item key={c.id} value={entryValue.context(c)} onSelect={() => pick(() => props.onAction(c.id))}>
              <Box sx={{ flex: 1 }}>
                <div>{c.label}</div>
                <Box sx={{ fontSize: 12, color: 'text.secondary' }}>{c.description}</Box>
              </Box>
              {c.hint && <Chip size="small" label={c.hint} />}
            </Command.Item>
          ))}
        </Command.Group>
      )}
      <Command.Group heading="Navigate">
        {VIEW_LIST.map((v) => (
          <Command.Item key={v.id} value={entryValue.view(v)} onSelect={() => pick(() => props.onNavigate(v.id))}>
            <Box sx={{ flex: 1 }}>{v.label}</Box>
            <Chip size="small" variant="outlined" label="workspace" />
          </Command.Item>
        ))}
      </Command.Group>
      <Command.Group heading="Actions">
        {PALETTE_ACTIONS.map((a) => (
          <Command.Item key={a.id} value={entryValue.action(a)} onSelect={() => pick(() => props.onAction(a.id))}>
            <Box sx={{ flex: 1 }}>
              <div>{a.label}</div>
              <Box sx={{ fontSize: 12, color: 'text.secondary' }}>{a.description}</Box>
            </Box>
          </Command.Item>
        ))}
      </Command.Group>
      {props.recent.length > 0 && (
        <Command.Group heading="Recent">
          {props.recent.slice(0, 8).map((item) => (
            <Command.Item key={item} value={entryValue.recent(item)} onSelect={() => pick(() => props.onOpenRecent(item))}>
              <Box sx={{ flex: 1 }}>{recentLabel(item)}</Box>
              <Chip size="small" variant="outlined" label="recent" />
            </Command.Item>
          ))}
        </Command.Group>
      )}
    </>
  );
}
