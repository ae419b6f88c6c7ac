// The Ask tab of the query view: the chat column with its Plan section on the
// left, the current Ask result on the right, a separator between them.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { Box } from '@mui/material';
import { useAskTurnState, askTurnStore } from './askTurnStore';
import { chatColumnBounds, clampChatWidth, readChatWidth, writeChatWidth } from './askViewLogic';
import { ChatPanel } from './ChatPanel';
import { PlanSection } from './PlanSection';
import { ResultPane } from './ResultPane';
import { isAskTurnBusy, phaseLabel, type AskTurnState } from './askTurn';
import type { AskHost } from './useAskHost';

/** The chat column's width: the stored one, kept inside the view's bounds and dragged by the separator. */
function useChatColumnWidth(rootRef: RefObject<HTMLDivElement | null>) {
  const [viewWidth, setViewWidth] = useState<number | null>(null);
  const [stored, setStored] = useState(() => readChatWidth());
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    const el = rootRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([entry]) => {
      const w = Math.round(entry.contentRect.width);
      setViewWidth(w);
      // A narrower view lowers the stored width to its new widest.
      setStored((s) => Math.min(s, chatColumnBounds(w).widest));
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, [rootRef]);

  const startDrag = useCallback(
    (e: React.PointerEvent) => {
      e.preventDefault();
      const startX = e.clientX;
      const startWidth = clampChatWidth(stored, viewWidth);
      setDragging(true);
      let last = startWidth;
      const move = (ev: PointerEvent) => {
        last = clampChatWidth(startWidth + ev.clientX - startX, viewWidth);
        setStored(last);
      };
      const up = () => {
        setDragging(false);
        writeChatWidth(last);
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    },
    [stored, viewWidth],
  );
  return { stored, viewWidth, dragging, startDrag };
}

function AskChat(props: { host: AskHost; state: AskTurnState; blocked: string | null; onPlanOpen(open: boolean): void }) {
  const { host, state, blocked } = props;
  return (
    <ChatPanel
      messages={host.chat}
      input={host.input}
      onInput={host.setInput}
      onSubmit={() => void host.runner.submit()}
      actions={host.messageActions}
      onStop={() => host.runner.requestCancel()}
      progress={blocked ? phaseLabel(state.phase) : null}
      showExamples={host.showExamples}
      onToggleExamples={host.toggleExamples}
      blockedReason={blocked}
      streamingText={host.streamingText}
      engineLoading={host.engine.loading}
      engineProgress={host.engine.progress}
      header={
        <PlanSection
          state={state}
          onUpdateDraft={askTurnStore.updateDraftSpec}
          onApplyDraft={askTurnStore.confirmDraftSpec}
          onCancel={() => host.runner.requestCancel()}
          onRecover={(a) => host.runner.recover(a)}
          onViewDetails={() => host.runner.inspectReplay()}
          onExpandedChange={props.onPlanOpen}
        />
      }
    />
  );
}

export function AskView(props: { host: AskHost; themeMode: 'light' | 'dark'; dashboardPalette: string }) {
  const { host } = props;
  const state = useAskTurnState();
  const rootRef = useRef<HTMLDivElement>(null);
  const { stored, viewWidth, dragging, startDrag } = useChatColumnWidth(rootRef);

  const [planOpen, setPlanOpen] = useState(false);
  const width = clampChatWidth(stored, viewWidth, host.showExamples || planOpen);
  const blocked = isAskTurnBusy(state.phase) ? 'Working on your question…' : null;

  return (
    <Box
      ref={rootRef}
      data-testid="ask-view"
      sx={{
        display: 'flex',
        flexDirection: { xs: 'column', md: 'row' },
        height: { md: 'calc(100vh - 140px)' },
        minHeight: 0,
        cursor: dragging ? 'col-resize' : undefined,
        userSelect: dragging ? 'none' : undefined,
      }}
    >
      <Box data-testid="ask-chat-column" sx={{ width: { xs: '100%', md: width }, flexShrink: 0, minHeight: { xs: 320, md: 0 }, display: 'flex', minWidth: 0 }}>
        <AskChat host={host} state={state} blocked={blocked} onPlanOpen={setPlanOpen} />
      </Box>
      <Box
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize chat and results"
        onPointerDown={startDrag}
        sx={{ width: 6, flexShrink: 0, cursor: 'col-resize', bgcolor: dragging ? 'primary.main' : 'divider', display: { xs: 'none', md: 'block' } }}
      />
      <Box sx={{ flex: 1, minWidth: 0, overflowY: 'auto' }}>
        <ResultPane
          ask={host.askResult}
          themeMode={props.themeMode}
          dashboardPalette={props.dashboardPalette}
          onChartType={(t) => host.setAskResult({ chartType: t })}
          onSaveForecast={host.saveForecastStub}
        />
      </Box>
    </Box>
  );
}
