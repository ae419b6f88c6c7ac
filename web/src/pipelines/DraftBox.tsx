// "Draft from description": a sentence in, drafted JSON out to the host,
// with the kind's recent drafts to pick from again.
import { useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, Stack, TextField, Typography } from '@mui/material';
import { invoke, invokeQuiet, callOf } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import type { DraftBoxSlot } from '../decisions/RolePanels';
import { DEFAULT_DRAFT_PLACEHOLDER, draftCall, outcomeTone, recentDrafts, seedArgs, submitsDraft, type DraftKind, type RecentDraft } from './draftBox';
import { localTime } from './runs';
import { draftId as newDraftId, draftPair } from './workspaceLogic';

export interface DraftBoxProps {
  kind: DraftKind;
  context?: object;
  placeholder?: string;
  examples: readonly string[];
  disabled?: boolean;
  onDraft(json: string, warnings: string[], draftId: string, intent: string): void;
  onPick(json: string, draftId: string, intent: string): void;
}

export function DraftBox(props: DraftBoxProps) {
  const { kind } = props;
  const [text, setText] = useState('');
  const [warnings, setWarnings] = useState<string[]>([]);
  const drafting = useCommand<void>();
  const running = drafting.pending;
  const error = drafting.error;

  const blocked = !!props.disabled || running || text.trim() === '';
  const generate = async () => {
    if (blocked) return;
    const intent = text.trim();
    await drafting.track(async () => {
      const { json, warnings: notes } = draftPair(await invoke(...callOf(draftCall(kind, intent, props.context))));
      const id = newDraftId(kind);
      void invokeQuiet('record_nl_draft_seed', seedArgs(id, kind, intent, json, notes));
      setWarnings(notes);
      props.onDraft(json, notes, id, intent);
    });
  };
  const pick = (d: RecentDraft) => {
    setText(d.intent);
    props.onPick(d.json, d.draftId, d.intent);
  };

  return (
    <Box data-testid={`draft-box-${kind}`} sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1.5 }}>
      <Stack spacing={1}>
        <Typography variant="subtitle2">Draft from description</Typography>
        {error && (
          <Alert severity="error" onClose={() => drafting.reset()} sx={{ overflowWrap: 'anywhere' }}>
            {error}
          </Alert>
        )}
        <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
          <TextField
            size="small"
            fullWidth
            multiline
            maxRows={4}
            placeholder={props.placeholder ?? DEFAULT_DRAFT_PLACEHOLDER}
            disabled={props.disabled}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (!submitsDraft(e.key, e.shiftKey)) return;
              e.preventDefault();
              void generate();
            }}
            slotProps={{ htmlInput: { 'aria-label': 'Describe the draft' } }}
          />
          <Button variant="contained" size="small" disabled={blocked} onClick={() => void generate()} sx={{ flexShrink: 0, mt: 0.25 }}>
            {running ? 'Drafting…' : 'Generate'}
          </Button>
        </Stack>
        <Stack direction="row" spacing={0.5} useFlexGap sx={{ flexWrap: 'wrap' }}>
          {props.examples.map((x) => (
            <Chip key={x} size="small" variant="outlined" label={x} disabled={props.disabled} onClick={() => setText(x)} sx={{ maxWidth: '100%' }} />
          ))}
        </Stack>
        {warnings.map((w, i) => (
          <Typography key={i} variant="caption" color="warning.main" sx={{ overflowWrap: 'anywhere' }}>
            ⚠ {w}
          </Typography>
        ))}
        <RecentDrafts kind={kind} disabled={props.disabled} onPick={pick} />
      </Stack>
    </Box>
  );
}

/** The kind's last drafts, read each time the list is opened. */
function RecentDrafts(props: { kind: DraftKind; disabled?: boolean; onPick(d: RecentDraft): void }) {
  const { kind } = props;
  const [recentOpen, setRecentOpen] = useState(false);
  const reading = useCommand<RecentDraft[]>();
  const recent = reading.pending ? null : (reading.value ?? null);

  const { track, cancel } = reading;
  useEffect(() => {
    if (!recentOpen) return;
    void track(async () => recentDrafts(await invokeQuiet('list_recent_nl_drafts', { kind, limit: 5 })));
    return () => cancel();
  }, [recentOpen, kind, track, cancel]);

  return (
    <>
      <Box>
        <Button size="small" aria-expanded={recentOpen} onClick={() => setRecentOpen((o) => !o)}>
          Recent drafts
        </Button>
      </Box>
      {recentOpen && (
        <Stack spacing={0.5} data-testid="recent-drafts">
          {recent === null ? (
            <Typography variant="caption" color="text.secondary">
              Loading…
            </Typography>
          ) : recent.length === 0 ? (
            <Typography variant="caption" color="text.secondary">
              No recent drafts for this surface.
            </Typography>
          ) : (
            recent.map((d) => (
              <Stack key={d.draftId} direction="row" spacing={1} sx={{ alignItems: 'center', minWidth: 0 }} data-draft={d.draftId}>
                <Chip size="small" color={outcomeTone(d.outcome)} label={d.outcome || '—'} />
                <Button
                  size="small"
                  disabled={props.disabled}
                  onClick={() => props.onPick(d)}
                  sx={{ textTransform: 'none', justifyContent: 'flex-start', minWidth: 0, flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', display: 'block', textAlign: 'left' }}
                  title={d.intent}
                >
                  {d.intent}
                </Button>
                <Typography variant="caption" color="text.secondary" sx={{ flexShrink: 0 }}>
                  {localTime(d.createdAt)}
                </Typography>
              </Stack>
            ))
          )}
        </Stack>
      )}
    </>
  );
}

/** The Decisions "Clean up data" card's draft box: wrangle patches for the chosen dataset. */
export function wrangleDraftBox(slot: DraftBoxSlot) {
  return (
    <DraftBox
      kind="wrangle"
      placeholder={slot.placeholder}
      examples={slot.examples}
      context={slot.context}
      disabled={slot.disabled}
      onDraft={(json, _warnings, id) => slot.onDrafted(json, id)}
      onPick={(json, id) => slot.onDrafted(json, id)}
    />
  );
}
