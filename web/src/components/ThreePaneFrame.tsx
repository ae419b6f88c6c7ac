// A navigator, a canvas and an inspector side by side, on split panes whose
// sizes are kept under `nci_{id}` (or the caller's key). Each side pane can be closed and reopened;
// its open flag is stored per frame, and a window too narrow for a pane closes
// it for now without changing what is stored.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, IconButton } from '@mui/material';
import { PanelLeftClose, PanelLeftOpen, PanelRightClose, PanelRightOpen } from 'lucide-react';
import { Group, Panel, Separator, type Layout } from 'react-resizable-panels';
import { ClickTooltip } from './ClickTooltip';
import { isTypingTarget } from '../lib/keys';
import { readJsonObject, readStored, writeStored } from '../lib/storage';
import { defaultShare, INSPECTOR_CLOSE_BELOW, layoutFor, layoutKey, NAV_CLOSE_BELOW, openKey, storedOpen, type PaneBounds } from './threePane';

function useWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

/** One side pane's open flag: stored, closed by a narrow window, optionally controlled by the caller. */
function usePaneOpen(id: string, pane: 'nav' | 'inspector', fallback: boolean, closeBelow: number, width: number, controlled?: boolean, onChange?: (open: boolean) => void) {
  const [open, setOpen] = useState(() => storedOpen(readStored(openKey(id, pane)), fallback) && window.innerWidth >= closeBelow);
  const narrow = width < closeBelow;
  const wasNarrow = useRef(narrow);
  useEffect(() => {
    if (narrow && !wasNarrow.current && controlled === undefined) setOpen(false);
    wasNarrow.current = narrow;
  }, [narrow, controlled]);
  const value = controlled ?? open;
  const set = useCallback(
    (next: boolean) => {
      if (controlled === undefined) {
        setOpen(next);
        writeStored(openKey(id, pane), next ? '1' : '0');
      }
      onChange?.(next);
    },
    [controlled, id, pane, onChange],
  );
  return [value, set] as const;
}

export interface ThreePaneFrameProps {
  id: string;
  navLabel: string;
  inspectorLabel: string;
  nav: ReactNode;
  canvas: ReactNode;
  /** The inspector, or a function of the operation that closes it. */
  inspector: ReactNode | ((close: () => void) => ReactNode);
  navBasisPx?: number;
  inspectorBasisPx?: number;
  /** Fixed shares in percent, in place of the pixel bases: default, minimum and optional maximum. */
  navShare?: { default: number } & PaneBounds;
  inspectorShare?: { default: number } & PaneBounds;
  /** Where the pane sizes are kept; `nci_{id}` unless given. */
  layoutStorageKey?: string;
  navOpen?: boolean;
  inspectorOpen?: boolean;
  onNavOpenChange?(open: boolean): void;
  onInspectorOpenChange?(open: boolean): void;
  /** False where the inspector opens only by a selection, so a closed one offers no button. */
  inspectorToggle?: boolean;
  height?: string;
}

/** `[` and `]` toggle the side panes, unless a field has the keyboard. */
function usePaneKeys(navOpen: boolean, inspectorOpen: boolean, setNavOpen: (open: boolean) => void, setInspectorOpen: (open: boolean) => void) {
  const navRef = useRef(navOpen);
  navRef.current = navOpen;
  const inspRef = useRef(inspectorOpen);
  inspRef.current = inspectorOpen;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey || isTypingTarget(e.target)) return;
      if (e.key === '[') {
        e.preventDefault();
        setNavOpen(!navRef.current);
      } else if (e.key === ']') {
        e.preventDefault();
        setInspectorOpen(!inspRef.current);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [setNavOpen, setInspectorOpen]);
}

/** The open panes' sizes: stored ones within bounds, else the defaults. */
function usePaneLayout(p: ThreePaneFrameProps, navOpen: boolean, inspectorOpen: boolean) {
  const panes = useMemo(() => [...(navOpen ? ['nav'] : []), 'canvas', ...(inspectorOpen ? ['inspector'] : [])], [navOpen, inspectorOpen]);
  const storageKey = p.layoutStorageKey ?? layoutKey(p.id);
  const navDefault = p.navShare?.default ?? defaultShare(p.navBasisPx ?? 268, 35, 18);
  const inspectorDefault = p.inspectorShare?.default ?? defaultShare(p.inspectorBasisPx ?? 340, 40, 22);
  const navMin = p.navShare?.min ?? 10;
  const navMax = p.navShare?.max;
  const inspectorMin = p.inspectorShare?.min ?? 10;
  const inspectorMax = p.inspectorShare?.max;
  const defaults = useMemo(() => ({ nav: navDefault, inspector: inspectorDefault, canvas: 0 }), [navDefault, inspectorDefault]);
  const bounds = useMemo(
    () => ({ nav: { min: navMin, max: navMax }, inspector: { min: inspectorMin, max: inspectorMax } }),
    [navMin, navMax, inspectorMin, inspectorMax],
  );
  const layout = useMemo(() => layoutFor(panes, readJsonObject(storageKey), defaults, bounds), [panes, storageKey, defaults, bounds]);
  const saveLayout = useCallback(
    (l: Layout) => {
      // Sizes of panes that are closed now keep their last stored value.
      const prev = readJsonObject(storageKey) ?? {};
      writeStored(storageKey, JSON.stringify({ ...prev, ...l }));
    },
    [storageKey],
  );
  return { layout, saveLayout, navMin, navMax, inspectorMin, inspectorMax };
}

const pct = (n: number | undefined) => (n === undefined ? undefined : `${n}%`);

function PaneToggle(props: { label: string; hotkey: string; open: boolean; onClick(): void; side: 'left' | 'right' }) {
  const { open } = props;
  const Icon = props.side === 'left' ? (open ? PanelLeftClose : PanelLeftOpen) : open ? PanelRightClose : PanelRightOpen;
  const title = `${open ? 'Hide' : 'Show'} ${props.label} (${props.hotkey})`;
  return (
    <ClickTooltip title={title}>
      <IconButton size="small" aria-label={title} onClick={props.onClick}>
        <Icon size={16} strokeWidth={1.75} />
      </IconButton>
    </ClickTooltip>
  );
}

/** A side pane's content: its close button above what the caller put there. */
function SidePane(props: { label: string; testId: string; head: ReactNode; children: ReactNode }) {
  return (
    <Box component="aside" aria-label={props.label} data-testid={props.testId} sx={{ height: '100%', display: 'flex', flexDirection: 'column', minWidth: 0 }}>
      {props.head}
      <Box sx={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>{props.children}</Box>
    </Box>
  );
}

export function ThreePaneFrame(p: ThreePaneFrameProps) {
  const width = useWidth();
  const [navOpen, setNavOpen] = usePaneOpen(p.id, 'nav', true, NAV_CLOSE_BELOW, width, p.navOpen, p.onNavOpenChange);
  const [inspectorOpen, setInspectorOpen] = usePaneOpen(p.id, 'inspector', false, INSPECTOR_CLOSE_BELOW, width, p.inspectorOpen, p.onInspectorOpenChange);
  usePaneKeys(navOpen, inspectorOpen, setNavOpen, setInspectorOpen);
  const { layout, saveLayout, navMin, navMax, inspectorMin, inspectorMax } = usePaneLayout(p, navOpen, inspectorOpen);
  const toggle = (label: string, key: string, open: boolean, onClick: () => void, side: 'left' | 'right') => (
    <PaneToggle label={label} hotkey={key} open={open} onClick={onClick} side={side} />
  );
  const separator = (
    <Separator>
      <Box sx={(t) => ({ width: 4, height: '100%', bgcolor: t.shell.border, '&:hover': { bgcolor: 'primary.main' } })} />
    </Separator>
  );

  return (
    <Box data-testid={`three-pane-${p.id}`} sx={{ height: p.height ?? '100%', minHeight: 0, display: 'flex' }}>
      {/* One group for the frame's life: opening or closing a side pane must not
          remount the canvas (its view and half-typed edits would be lost). */}
      <Group id={`nci-${p.id}`} orientation="horizontal" defaultLayout={layout} onLayoutChanged={saveLayout} style={{ height: '100%', width: '100%' }}>
        {navOpen && (
          <>
            <Panel id="nav" defaultSize={pct(layout.nav)} minSize={pct(navMin)} maxSize={pct(navMax)} style={{ overflow: 'hidden' }}>
              <SidePane label={p.navLabel} testId="pane-nav" head={<Box sx={{ display: 'flex', justifyContent: 'flex-end', px: 0.5, pt: 0.5 }}>{toggle(p.navLabel, '[', true, () => setNavOpen(false), 'left')}</Box>}>
                {p.nav}
              </SidePane>
            </Panel>
            {separator}
          </>
        )}
        <Panel id="canvas" defaultSize={pct(layout.canvas)} minSize="30%" style={{ overflow: 'hidden' }}>
          <Box sx={{ height: '100%', display: 'flex', minWidth: 0 }}>
            {!navOpen && <Box sx={{ pt: 0.5, pl: 0.5 }}>{toggle(p.navLabel, '[', false, () => setNavOpen(true), 'left')}</Box>}
            <Box data-testid="pane-canvas" sx={{ flex: 1, minWidth: 0, overflowY: 'auto' }}>
              {p.canvas}
            </Box>
            {!inspectorOpen && p.inspectorToggle !== false && <Box sx={{ pt: 0.5, pr: 0.5 }}>{toggle(p.inspectorLabel, ']', false, () => setInspectorOpen(true), 'right')}</Box>}
          </Box>
        </Panel>
        {inspectorOpen && (
          <>
            {separator}
            <Panel id="inspector" defaultSize={pct(layout.inspector)} minSize={pct(inspectorMin)} maxSize={pct(inspectorMax)} style={{ overflow: 'hidden' }}>
              <SidePane label={p.inspectorLabel} testId="pane-inspector" head={<Box sx={{ display: 'flex', px: 0.5, pt: 0.5 }}>{toggle(p.inspectorLabel, ']', true, () => setInspectorOpen(false), 'right')}</Box>}>
                {typeof p.inspector === 'function' ? p.inspector(() => setInspectorOpen(false)) : p.inspector}
              </SidePane>
            </Panel>
          </>
        )}
      </Group>
    </Box>
  );
}
