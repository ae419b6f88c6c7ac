// The ambient Ask bar: a composer docked at the bottom of a view. It turns a
// question into an Ask turn (through the shell's korvu:ambient-ask event, or a
// view's own handler).
import { useCallback, useEffect, useRef, useState } from 'react';
import { Box, ButtonBase, Chip, IconButton, InputBase, Typography } from '@mui/material';
import { ArrowUp, Sparkles, X } from 'lucide-react';
import { ClickTooltip } from './ClickTooltip';
import { stageInfo, type StageId } from '../lib/nav';
import { shortcutText } from '../lib/keys';
import { useCommand } from '../lib/useCommand';

export interface AskChip {
  label: string;
  hint?: string;
}

export const ASK_STAGE_TEXTS: Record<StageId, { placeholder: string; suggestions: string[] }> = {
  home: { placeholder: 'Ask Korvu — where should I start?', suggestions: ['What should I do next in this workspace?', 'Summarize recent activity', 'Find datasets that need attention'] },
  connect: { placeholder: 'Ask Korvu about this source…', suggestions: ['Is this schema worth ingesting?', 'Suggest credentials for this source type', 'Test the selected connection'] },
  profile: { placeholder: 'Ask Korvu about this profile…', suggestions: ['Surface anomalies in this table', 'Compare this profile to last week', 'Explain the null-rate spike'] },
  quality: { placeholder: 'Ask Korvu about rules or failures…', suggestions: ['Draft a rule for this column', 'Why did this gate fail?', 'Propose tighter constraints'] },
  wrangle: { placeholder: 'Describe a pipeline step or dry-run…', suggestions: ['Turn this description into a pipeline', 'Dry-run the selected step', 'Optimize this transform'] },
  model: { placeholder: 'Ask about the catalog, metrics, or lineage…', suggestions: ['Extract candidate metrics from this table', 'Show downstream consumers', 'Propose a join to the orders entity'] },
  explore: { placeholder: 'Ask anything — numbers, trends, or a new chart…', suggestions: ['Top 10 customers by revenue this month', 'Break orders down by region over time', "Why did yesterday's signups drop?"] },
  publish: { placeholder: 'Ask about dependencies, snapshots, schedules…', suggestions: ['Who depends on this dataset?', 'Schedule this pipeline daily at 6am', 'Publish this dashboard as a link'] },
  agents: { placeholder: 'Ask about recent agent activity or policy…', suggestions: ['What ran autonomously in the last 24h?', 'Tighten guardrails for SQL edits', "Show this agent's recent decisions"] },
  operate: { placeholder: 'Ask about runs, failures, or traces…', suggestions: ['Why did this run fail?', 'Find pipelines trending slower', 'Trace the last Ask request end-to-end'] },
  settings: { placeholder: 'Change theme, palette, density, compute…', suggestions: ['Change the accent color', 'Switch to the Aurora chart palette', 'Set the default compute target'] },
};

export interface AmbientAskBarProps {
  stage: StageId;
  chips?: AskChip[];
  placeholder?: string;
  /** A view's own sending; without it the bar raises korvu:ambient-ask for the shell. */
  onSubmit?(text: string, stage: StageId): Promise<void> | void;
  allowExpand?: boolean;
  hidden?: boolean;
  /** Docked to the bottom of the scrolling view (the default), or placed in the flow after the content. */
  sticky?: boolean;
}

function ChipRow(props: { chips: AskChip[] }) {
  return (
    <>
      {props.chips.map((c) => (
        <Chip
          key={`${c.label}|${c.hint ?? ''}`}
          size="small"
          variant="outlined"
          label={c.hint ? `${c.label} · ${c.hint}` : c.label}
          sx={{ maxWidth: 220, flexShrink: 1, minWidth: 0 }}
        />
      ))}
    </>
  );
}

/** The bar's state: open or closed, the text, Ctrl+J and Esc, and the sending of a question. */
function useAmbientAsk(props: AmbientAskBarProps) {
  const { stage, hidden, onSubmit } = props;
  const allowExpand = props.allowExpand !== false;
  const [expanded, setExpanded] = useState(false);
  const [text, setText] = useState('');
  const submit = useCommand<void>();
  const sending = submit.pending;
  const input = useRef<HTMLTextAreaElement | null>(null);

  const expand = useCallback(() => {
    if (!allowExpand) return;
    setExpanded(true);
    requestAnimationFrame(() => input.current?.focus());
  }, [allowExpand]);
  const collapse = useCallback(() => {
    setExpanded(false);
    setText('');
  }, []);

  useEffect(() => {
    if (hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'j') {
        e.preventDefault();
        expand();
      } else if (e.key === 'Escape' && expanded) {
        collapse();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [hidden, expanded, expand, collapse]);

  const { track } = submit;
  const send = useCallback(async () => {
    const prompt = text.trim();
    if (!prompt || sending) return;
    if (!onSubmit) {
      window.dispatchEvent(new CustomEvent('korvu:ambient-ask', { detail: { prompt, stage } }));
      collapse();
      return;
    }
    await track(async (live) => {
      try {
        await onSubmit(prompt, stage);
        if (live()) collapse();
      } catch (e) {
        // The text stays so the question is not lost.
        console.warn('[ask] ambient submit failed:', e);
      }
    });
  }, [text, sending, onSubmit, stage, collapse, track]);

  return { expanded, text, setText, sending, input, expand, collapse, send };
}

type AmbientAsk = ReturnType<typeof useAmbientAsk>;

function CollapsedBar(props: { bar: AmbientAsk; placeholder: string; chips: AskChip[] }) {
  const { bar } = props;
  return (
    <ButtonBase
      aria-label="Open Ask Korvu"
      onClick={bar.expand}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          bar.expand();
        }
      }}
      sx={{ width: '100%', px: 2, py: 1, gap: 1.25, justifyContent: 'flex-start', borderRadius: 999, minWidth: 0 }}
    >
      <Sparkles size={16} strokeWidth={1.75} />
      <Typography noWrap sx={{ flex: 1, minWidth: 0, textAlign: 'left', fontSize: '0.875rem', color: 'text.secondary' }}>
        {props.placeholder}
      </Typography>
      <Box sx={{ display: 'flex', gap: 0.75, minWidth: 0, flexShrink: 1, overflow: 'hidden' }}>
        <ChipRow chips={props.chips.slice(0, 2)} />
      </Box>
      <Typography component="span" sx={{ fontSize: 11, color: 'text.secondary', border: 1, borderColor: 'divider', borderRadius: 1, px: 0.5, flexShrink: 0 }}>
        {shortcutText('J')}
      </Typography>
    </ButtonBase>
  );
}

function ExpandedComposer(props: { bar: AmbientAsk; stage: StageId; placeholder: string; chips: AskChip[]; suggestions: string[] }) {
  const { bar } = props;
  const { text, sending, input } = bar;
  return (
    <Box sx={{ p: 1.5 }} role="group" aria-label="Ask Korvu">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1, minWidth: 0 }}>
        <Sparkles size={16} strokeWidth={1.75} />
        <Typography sx={{ fontWeight: 600, fontSize: '0.8125rem', flexShrink: 0 }}>Ask Korvu · {stageInfo(props.stage).label}</Typography>
        <Box sx={{ display: 'flex', gap: 0.75, flex: 1, minWidth: 0, overflow: 'hidden' }}>
          <ChipRow chips={props.chips} />
        </Box>
        <ClickTooltip title="Close (Esc)">
          <IconButton size="small" aria-label="Close" onClick={bar.collapse}>
            <X size={16} />
          </IconButton>
        </ClickTooltip>
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-end' }}>
        <InputBase
          inputRef={input}
          multiline
          minRows={2}
          value={text}
          placeholder={props.placeholder}
          inputProps={{ 'aria-label': 'Ask Korvu composer' }}
          onChange={(e) => bar.setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void bar.send();
            }
          }}
          sx={{ flex: 1, fontSize: '0.875rem', '& textarea': { minHeight: 44, maxHeight: 180, overflowY: 'auto !important' } }}
        />
        <ClickTooltip title={sending ? 'Working…' : 'Send (Enter)'}>
          <span>
            <IconButton color="primary" aria-label="Send" disabled={sending || !text.trim()} onClick={() => void bar.send()}>
              <ArrowUp size={18} />
            </IconButton>
          </span>
        </ClickTooltip>
      </Box>
      <Box sx={{ display: 'flex', gap: 0.75, flexWrap: 'wrap', mt: 1 }}>
        {props.suggestions.map((s) => (
          <Chip
            key={s}
            size="small"
            label={s}
            clickable
            onClick={() => {
              bar.setText(s);
              input.current?.focus();
            }}
          />
        ))}
      </Box>
    </Box>
  );
}

export function AmbientAskBar(props: AmbientAskBarProps) {
  const { stage, hidden } = props;
  const chips = (props.chips ?? []).slice(0, 3);
  const texts = ASK_STAGE_TEXTS[stage] ?? ASK_STAGE_TEXTS.home;
  const placeholder = props.placeholder ?? texts.placeholder;
  const bar = useAmbientAsk(props);

  if (hidden) return null;
  const { expanded } = bar;
  return (
    <Box data-guide="ambient-ask" sx={{ position: props.sticky === false ? 'relative' : 'sticky', bottom: 0, zIndex: 5, px: 2, pb: 2, pt: 1, display: 'flex', justifyContent: 'center', pointerEvents: 'none' }}>
      <Box sx={(t) => ({ pointerEvents: 'auto', width: '100%', maxWidth: 960, bgcolor: t.shell.panelBg, border: `1px solid ${t.shell.border}`, borderRadius: expanded ? 3 : 999, boxShadow: 3 })}>
        {!expanded ? (
          <CollapsedBar bar={bar} placeholder={placeholder} chips={chips} />
        ) : (
          <ExpandedComposer bar={bar} stage={stage} placeholder={placeholder} chips={chips} suggestions={texts.suggestions} />
        )}
      </Box>
    </Box>
  );
}
