// The chat panel shared by the Ask view and the "Korvu AI" window. Model and
// user text is drawn through the element-only markdown renderer: it never
// becomes HTML.
import { parseUtc, shortDateTime } from '../lib/dates';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, Button, Chip, CircularProgress, IconButton, LinearProgress, Popover, TextField, Typography } from '@mui/material';
import ArrowUpwardRounded from '@mui/icons-material/ArrowUpwardRounded';
import StopRounded from '@mui/icons-material/StopRounded';
import { MarkdownView } from '../components/MarkdownView';
import type { ChatCitation, ChatMessage } from '../lib/appTypes';
import { OPEN_OFFER_LABEL } from './turn';
import { busyLabel, displayMessages, statusLineText, EXAMPLE_PROMPTS, groupMessages, INK_FRESH_MS, nextInkChunks, type InkChunk, type MessageGroup } from './askViewLogic';

export interface ChatPanelProps {
  messages: ChatMessage[];
  input: string;
  onInput(text: string): void;
  onSubmit(): void;
  showExamples: boolean;
  onToggleExamples(): void;
  /** Why sending is blocked (the Ask view's running turn), or null. */
  blockedReason?: string | null;
  /** The text of the generation that is streaming now; the chat window shows none. */
  streamingText?: string;
  engineLoading?: boolean;
  engineProgress?: string;
  /** Shown above the input: the Ask view's Plan section. */
  header?: ReactNode;
  /** What the buttons inside messages do; without it they are not shown. */
  actions?: MessageActions;
  /** Ends the running turn; while sending is blocked a Stop button stands where Send was. */
  onStop?(): void;
  /** Where the running turn stands, shown in the thinking bubble. */
  progress?: string | null;
}

/** The buttons a message may carry: an offered dashboard, the evidence's SQL run again. */
export interface MessageActions {
  openOffer(widgets: NonNullable<ChatMessage['offer']>['widgets']): void;
  rerun(evidenceId: string): void;
}

/**
 * Text that grows in place: what arrived in the last 240 ms is drawn as a
 * fresh chunk. With `markdown`, a settled text is drawn like every other
 * message.
 */
function InkText(props: { text: string; markdown?: boolean }) {
  const [chunks, setChunks] = useState<InkChunk[]>(() => (props.text ? [{ text: props.text, at: 0 }] : []));
  const [, setTick] = useState(0);
  useEffect(() => {
    setChunks((c) => nextInkChunks(c, props.text, Date.now()));
    const t = setTimeout(() => setTick((n) => n + 1), INK_FRESH_MS);
    return () => clearTimeout(t);
  }, [props.text]);
  const now = Date.now();
  if (props.markdown && chunks.every((c) => now - c.at >= INK_FRESH_MS)) return <MarkdownView source={props.text} />;
  return (
    <Box component="span" sx={{ whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
      {chunks.map((c, i) => (
        <span key={i} className={now - c.at < INK_FRESH_MS ? 'ink-bleed-chunk' : undefined}>
          {c.text}
        </span>
      ))}
    </Box>
  );
}

/** When the evidence was taken, as a local date and time; a text that is no time shows as it came. */
function capturedText(at: string): string {
  const t = parseUtc(at);
  return t === null ? at : `Captured ${shortDateTime(t)}`;
}

function CitationChip(props: { citation: ChatCitation; actions?: MessageActions }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const c = props.citation;
  return (
    <>
      <Chip size="small" variant="outlined" label={c.label} onClick={(e) => setAnchor(e.currentTarget)} data-testid="citation-chip" />
      <Popover open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)} anchorOrigin={{ vertical: 'bottom', horizontal: 'left' }}>
        <Box sx={{ p: 1.5, maxWidth: 420 }} data-testid="citation-popover">
          {/* The evidence id is the program's; the person reads what it is and when it was taken. */}
          <Typography variant="subtitle2" sx={{ display: 'block' }} data-evidence-id={c.evidenceId}>
            Evidence · {c.label}
          </Typography>
          {c.datasetName && <Typography variant="body2">Dataset: {c.datasetName}</Typography>}
          {c.capturedAt && (
            <Typography variant="caption" sx={{ color: 'text.secondary' }} data-testid="citation-time">
              {capturedText(c.capturedAt)}
            </Typography>
          )}
          {c.sql ? (
            <>
              <Box component="pre" sx={{ maxHeight: 240, overflow: 'auto', bgcolor: 'action.hover', p: 1, borderRadius: 1, fontSize: 12, whiteSpace: 'pre-wrap', m: 0, mt: 1 }}>
                {c.sql}
              </Box>
              {props.actions && (
                <Button
                  size="small"
                  variant="outlined"
                  sx={{ mt: 1 }}
                  onClick={() => {
                    setAnchor(null);
                    props.actions!.rerun(c.evidenceId);
                  }}
                >
                  Run again
                </Button>
              )}
            </>
          ) : (
            <Typography variant="body2">No SQL text attached to this citation.</Typography>
          )}
        </Box>
      </Popover>
    </>
  );
}

function MessageView(props: { message: ChatMessage; ink: boolean; actions?: MessageActions }) {
  const m = props.message;
  if (m.role === 'user') {
    return (
      <Box sx={{ display: 'flex', justifyContent: 'flex-end' }}>
        <Box data-role="user" sx={{ maxWidth: '85%', bgcolor: 'primary.main', color: 'primary.contrastText', px: 1.5, py: 1, borderRadius: 2, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontSize: 14 }}>
          {m.text}
        </Box>
      </Box>
    );
  }
  return (
    <Box data-role="ai" sx={{ border: 1, borderColor: 'divider', borderRadius: 2, px: 1.5, py: 1, bgcolor: 'background.paper', overflowWrap: 'anywhere', minWidth: 0 }}>
      {props.ink ? <InkText text={statusLineText(m.text)} markdown /> : <MarkdownView source={statusLineText(m.text)} />}
      {m.citations && m.citations.length > 0 && (
        <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 1 }}>
          {m.citations.map((c) => (
            <CitationChip key={c.evidenceId} citation={c} actions={props.actions} />
          ))}
        </Box>
      )}
      {m.offer && props.actions && (
        <Button size="small" variant="outlined" sx={{ mt: 1 }} data-testid="dashboard-offer" onClick={() => props.actions!.openOffer(m.offer!.widgets)}>
          {OPEN_OFFER_LABEL}
        </Button>
      )}
    </Box>
  );
}

function Group(props: { group: MessageGroup; open: boolean; busy: boolean; inkId: string | null; actions?: MessageActions }) {
  const { group } = props;
  const active = props.open && props.busy;
  const [expanded, setExpanded] = useState(false);
  useEffect(() => {
    if (active) setExpanded(true);
  }, [active]);
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
      {group.thinking.length > 0 && (
        <Box>
          <Button size="small" onClick={() => setExpanded((e) => !e)} aria-expanded={expanded} sx={{ textTransform: 'none', color: 'text.secondary', px: 0.5, minWidth: 0 }}>
            {active ? 'thinking…' : 'thought for a moment'}
          </Button>
          {expanded && (
            <Box data-testid="thinking-lines" sx={{ pl: 1, borderLeft: 2, borderColor: 'divider' }}>
              {group.thinking.map((t) => (
                <Typography key={t.id} variant="caption" component="div" sx={{ color: 'text.secondary', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
                  {statusLineText(t.text)}
                </Typography>
              ))}
            </Box>
          )}
        </Box>
      )}
      {group.final && <MessageView message={group.final} ink={group.final.id === props.inkId} actions={props.actions} />}
    </Box>
  );
}

function ThinkingBubble(props: { label: string; progress?: string | null }) {
  const { label } = props;
  return (
    <Box data-testid="thinking-bubble" sx={{ display: 'flex', alignItems: 'center', gap: 1, color: 'text.secondary', fontSize: 13 }}>
      <span>{props.progress ? `${label} · ${props.progress}` : label}</span>
      <Box
        component="span"
        aria-hidden
        sx={{
          display: 'inline-flex',
          gap: 0.5,
          '& i': { width: 5, height: 5, borderRadius: '50%', bgcolor: 'text.secondary', animation: 'korvu-dot 1s infinite ease-in-out' },
          '& i:nth-of-type(2)': { animationDelay: '0.15s' },
          '& i:nth-of-type(3)': { animationDelay: '0.3s' },
          '@keyframes korvu-dot': { '0%, 100%': { opacity: 0.3 }, '50%': { opacity: 1 } },
          '@media (prefers-reduced-motion: reduce)': { '& i': { animation: 'none' } },
        }}
      >
        <i />
        <i />
        <i />
      </Box>
    </Box>
  );
}

/** The input under the messages: its status line, Send (or Stop while a turn runs) and the example prompts. */
function Composer(props: ChatPanelProps & { blocked: boolean; busy: boolean }) {
  const { blocked, busy } = props;
  const canSend = props.input.trim() !== '' && !blocked;
  const send = () => {
    if (canSend) props.onSubmit();
  };
  return (
    <Box sx={{ borderTop: 1, borderColor: 'divider', position: 'relative', p: 1.25, flexShrink: 0 }}>
      {busy && <LinearProgress sx={{ position: 'absolute', top: 0, left: 0, right: 0, height: 2 }} />}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 0.75, minWidth: 0 }}>
        <Typography variant="caption" sx={{ color: 'text.secondary', flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>
          {props.blockedReason || props.engineProgress || 'Message Korvu AI'}
        </Typography>
        <Button size="small" onClick={props.onToggleExamples} sx={{ textTransform: 'none', flexShrink: 0 }}>
          {props.showExamples ? 'Hide examples' : 'Show examples'}
        </Button>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'flex-end', gap: 1 }}>
        <TextField
          multiline
          minRows={2}
          maxRows={8}
          fullWidth
          size="small"
          placeholder="Ask Korvu AI to help with your data…"
          value={props.input}
          onChange={(e) => props.onInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
          slotProps={{ htmlInput: { 'aria-label': 'Message Korvu AI', 'data-testid': 'chat-input' } }}
        />
        {blocked && props.onStop ? (
          <IconButton
            aria-label="Stop"
            onClick={props.onStop}
            data-testid="chat-stop"
            sx={{ bgcolor: 'error.main', color: 'error.contrastText', '&:hover': { bgcolor: 'error.dark' } }}
          >
            <StopRounded fontSize="small" />
          </IconButton>
        ) : (
          <IconButton
            aria-label={blocked ? 'Send message (blocked)' : 'Send message'}
            disabled={!canSend}
            onClick={send}
            data-testid="chat-send"
            sx={{ bgcolor: 'primary.main', color: 'primary.contrastText', '&:hover': { bgcolor: 'primary.dark' }, '&.Mui-disabled': { bgcolor: 'action.disabledBackground' } }}
          >
            {busy ? <CircularProgress size={18} color="inherit" /> : <ArrowUpwardRounded fontSize="small" />}
          </IconButton>
        )}
      </Box>
      <Typography variant="caption" sx={{ color: 'text.secondary', display: 'block', mt: 0.5 }}>
        Enter to send • Shift+Enter for newline
      </Typography>
      {props.showExamples && props.input === '' && (
        <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 0.75 }} data-testid="example-chips">
          {EXAMPLE_PROMPTS.map((ex) => (
            <Chip
              key={ex.label}
              size="small"
              label={ex.label}
              onClick={() => {
                props.onInput(ex.prompt);
                props.onToggleExamples();
              }}
            />
          ))}
        </Box>
      )}
    </Box>
  );
}

export function ChatPanel(props: ChatPanelProps) {
  const blocked = Boolean(props.blockedReason);
  const busy = blocked || props.engineLoading === true;
  const label = busyLabel({ blockedReason: props.blockedReason ?? null, blocked, engineProgress: props.engineProgress ?? '' });
  const shown = useMemo(() => displayMessages(props.messages), [props.messages]);
  const groups = useMemo(() => groupMessages(shown), [shown]);
  const inkId = useMemo(() => {
    for (let i = shown.length - 1; i >= 0; i -= 1) if (shown[i].role === 'ai' && shown[i].text) return shown[i].id;
    return null;
  }, [shown]);
  const listRef = useRef<HTMLDivElement>(null);
  const streaming = props.streamingText ?? '';
  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [props.messages, busy, label, streaming]);

  return (
    <Box data-testid="chat-panel" sx={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0, minWidth: 0 }}>
      {props.header && (
        // An open plan with an error under it is taller than a short window's column: it scrolls
        // in its share, so the messages and the input below keep theirs.
        <Box data-testid="chat-header" sx={{ flexShrink: 1, minHeight: 0, maxHeight: '55%', overflowY: 'auto', overflowX: 'hidden' }}>
          {props.header}
        </Box>
      )}
      <Box ref={listRef} data-testid="chat-messages" sx={{ flex: 1, minHeight: 0, overflowY: 'auto', overflowX: 'hidden', p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.25 }}>
        {groups.map((g, i) => (
          <Group key={g.key} group={g} open={i === groups.length - 1 && g.final === null} busy={busy} inkId={inkId} actions={props.actions} />
        ))}
        {streaming ? (
          <Box aria-label="Streaming assistant response" data-testid="streaming-bubble" sx={{ border: 1, borderColor: 'primary.main', borderRadius: 2, px: 1.5, py: 1, fontSize: 14 }}>
            <InkText text={streaming} />
          </Box>
        ) : (
          busy && <ThinkingBubble label={label} progress={props.progress} />
        )}
      </Box>
      <Composer {...props} blocked={blocked} busy={busy} />
    </Box>
  );
}
