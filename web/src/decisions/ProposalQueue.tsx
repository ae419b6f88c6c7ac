import { useCallback, useEffect, useRef, useState } from 'react';
import { Alert, Box, Button, Chip, Stack, TextField, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import type { TraceInput } from '../lib/TelemetryProvider';
import { StoredName } from '../components/StoredName';
import { revealBidiControls } from '../lib/storedName';
import {
  approveInput,
  clampSelection,
  prettyJson,
  queueKey,
  rejectInput,
  reviseInput,
  statusColor,
  type ProposalRevision,
  type UnifiedProposal,
} from './decisionsLogic';

export interface QueueActions {
  toast: PushToast;
  pushTrace(t: TraceInput): void;
  refresh(): Promise<void>;
  openCatalogSection(section: 'mappings' | 'dq'): void;
}

/** The Director's queue: the list, the selected proposal's detail and its window keys. */
export function ProposalQueue(props: { proposals: UnifiedProposal[] } & QueueActions) {
  const { proposals, toast, pushTrace, refresh } = props;
  const [index, setIndex] = useState(0);
  const [showDiff, setShowDiff] = useState(true);
  const [revisions, setRevisions] = useState<ProposalRevision[]>([]);
  const [revisedHere, setRevisedHere] = useState(0);
  const [category, setCategory] = useState('risk');
  const [reason, setReason] = useState('');
  const selectedIndex = clampSelection(index, proposals.length);
  const selected: UnifiedProposal | undefined = proposals[selectedIndex];
  useEffect(() => {
    if (selectedIndex !== index) setIndex(selectedIndex);
  }, [selectedIndex, index]);

  const selectedId = selected?.proposalId;
  const selectedUpdatedAt = selected?.updatedAt;
  useEffect(() => {
    if (selectedId === undefined) {
      setRevisions([]);
      return;
    }
    let live = true;
    invoke<unknown>('list_unified_proposal_revisions', { proposalId: selectedId }).then(
      (v) => live && setRevisions(Array.isArray(v) ? (v as ProposalRevision[]) : []),
      // A failed read keeps the revisions already shown.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [selectedId, selectedUpdatedAt, revisedHere]);
  const latest = revisions.length > 0 ? revisions[revisions.length - 1] : null;
  // Only the revision on screen for this very proposal is named; until it is
  // shown there is nothing to decide.
  const shownRevision = (p: UnifiedProposal) => (latest && latest.proposalId === p.proposalId ? latest.revisionIndex : undefined);
  const decidable = selected !== undefined && shownRevision(selected) !== undefined;

  const approve = useCallback(
    async (p: UnifiedProposal, by: 'ui' | 'keyboard') => {
      try {
        await invoke('decide_unified_proposal', approveInput(p, by, shownRevision(p)));
      } catch (e) {
        toast(`Decision failed: ${errorText(e)}`, 'error');
        return;
      }
      pushTrace({
        level: 'info',
        message: by === 'keyboard' ? 'Unified proposal approved (keyboard)' : 'Unified proposal approved',
        detail: `proposalId=${p.proposalId} kind=${p.kind}`,
        spanKind: 'tool',
      });
      if (p.kind === 'dashboard_spec') {
        pushTrace({ level: 'info', message: 'Outcome persisted: dashboard + layout_snapshots', detail: `proposalId=${p.proposalId}`, spanKind: 'summary' });
      }
      await refresh();
    },
    [toast, pushTrace, refresh, latest],
  );
  const reject = useCallback(
    async (p: UnifiedProposal, by: 'ui' | 'keyboard') => {
      try {
        await invoke('decide_unified_proposal', rejectInput(p, by, category, reason, shownRevision(p)));
      } catch (e) {
        toast(`Decision failed: ${errorText(e)}`, 'error');
        return;
      }
      await refresh();
    },
    [category, reason, toast, refresh, latest],
  );
  const revise = async () => {
    if (!selected || !latest) return;
    try {
      await invoke('revise_unified_proposal', reviseInput(selected, latest));
    } catch (e) {
      toast(`Revision failed: ${errorText(e)}`, 'error');
      return;
    }
    setRevisedHere((n) => n + 1);
    await refresh();
  };

  // The keys act on what is shown at the moment of the press.
  const live = useRef({ selected, decidable, length: proposals.length, approve, reject });
  live.current = { selected, decidable, length: proposals.length, approve, reject };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = queueKey(e.key, e.target);
      if (!action) return;
      e.preventDefault();
      const cur = live.current;
      if (action === 'next') setIndex((i) => Math.min(i + 1, Math.max(cur.length - 1, 0)));
      else if (action === 'prev') setIndex((i) => Math.max(i - 1, 0));
      else if (action === 'diff') setShowDiff((d) => !d);
      else if (cur.selected && cur.decidable && action === 'approve') void cur.approve(cur.selected, 'keyboard');
      else if (cur.selected && cur.decidable && action === 'reject') void cur.reject(cur.selected, 'keyboard');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <Box data-testid="proposal-queue">
      <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>
        Keyboard: <code>j</code>/<code>k</code> navigate · <code>d</code> toggle diff · <code>a</code> approve · <code>r</code> reject
      </Typography>
      {proposals.length === 0 ? (
        <Box sx={{ py: 2 }}>
          <Typography variant="body2" sx={{ fontWeight: 600 }}>
            Queue empty
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Create wrangle / secure / template proposals below, or run an agent tool that produces a proposal.
          </Typography>
        </Box>
      ) : (
        <Stack direction={{ xs: 'column', md: 'row' }} spacing={2} sx={{ alignItems: 'flex-start' }}>
          <Stack spacing={1} sx={{ width: { xs: '100%', md: 320 }, flexShrink: 0, maxHeight: 480, overflowY: 'auto', pr: 0.5 }} data-testid="queue-list">
            {proposals.map((p, i) => (
              <Box
                key={p.proposalId}
                data-proposal-id={p.proposalId}
                aria-selected={i === selectedIndex}
                onClick={() => setIndex(i)}
                sx={{ p: 1.25, border: 1, borderRadius: 1, cursor: 'pointer', borderColor: i === selectedIndex ? 'primary.main' : 'divider' }}
              >
                <Typography component="div" variant="body2" sx={{ fontWeight: 600 }}>
                  <StoredName text={p.title} lines={2} reveal testId="proposal-title" />
                </Typography>
                <Stack direction="row" spacing={0.5} useFlexGap sx={{ flexWrap: 'wrap', mt: 0.5 }}>
                  <Chip size="small" color={statusColor(p.status)} label={p.status} />
                  <Chip size="small" variant="outlined" label={p.kind} />
                  <Chip size="small" variant="outlined" color={p.riskTier === 'high' ? 'warning' : 'default'} label={p.riskTier ?? ''} />
                </Stack>
              </Box>
            ))}
          </Stack>
          {selected && (
            <Box sx={{ flex: 1, minWidth: 0 }} data-testid="proposal-detail">
              {/* The whole title, controls shown, in a box that scrolls when it is long. */}
              <Typography component="div" variant="subtitle1" sx={{ fontWeight: 600, mb: 1, maxHeight: '7.5em', overflowY: 'auto' }}>
                <StoredName text={selected.title} lines={0} reveal testId="proposal-detail-title" />
              </Typography>
              {selected.kind === 'execute_compute' && (
                <Alert severity="info" sx={{ mb: 1, '& .MuiAlert-message': { minWidth: 0 } }}>
                  <Box component="pre" sx={{ m: 0, whiteSpace: 'pre-wrap', wordBreak: 'break-word', fontSize: 12 }}>
                    {`Cost preview: ${prettyJson(selected.costPreviewJson)}`}
                  </Box>
                </Alert>
              )}
              <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', mb: 1 }}>
                <Button variant="contained" size="small" disabled={!decidable} onClick={() => void approve(selected, 'ui')}>
                  Approve
                </Button>
                <Button size="small" variant="outlined" onClick={() => setShowDiff((d) => !d)}>
                  {showDiff ? 'Hide diff' : 'Show diff'}
                </Button>
                {selected.kind === 'mapping_spec' && (
                  <Button size="small" onClick={() => props.openCatalogSection('mappings')}>
                    Open mapping studio
                  </Button>
                )}
                {selected.kind === 'dq_gate' && (
                  <Button size="small" onClick={() => props.openCatalogSection('dq')}>
                    Open quality gates
                  </Button>
                )}
              </Stack>
              <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center', mb: 1 }}>
                <TextField size="small" label="Reject category" value={category} onChange={(e) => setCategory(e.target.value)} sx={{ width: 160 }} />
                <TextField size="small" label="Reject reason" value={reason} onChange={(e) => setReason(e.target.value)} sx={{ flex: '1 1 200px' }} />
                <Button size="small" color="error" variant="outlined" disabled={!decidable} onClick={() => void reject(selected, 'ui')}>
                  Reject
                </Button>
              </Stack>
              {latest && showDiff && (
                <Stack spacing={1} sx={{ mb: 1 }} data-testid="proposal-diff">
                  {(
                    [
                      ['Before', latest.beforeJson],
                      ['Proposed', latest.proposedJson],
                      ['After if approved', latest.afterPreviewJson],
                    ] as const
                  ).map(([label, text]) => (
                    <TextField
                      key={label}
                      label={label}
                      value={revealBidiControls(prettyJson(text))}
                      multiline
                      minRows={2}
                      maxRows={10}
                      fullWidth
                      size="small"
                      slotProps={{ input: { readOnly: true, sx: { fontFamily: 'monospace', fontSize: 12 } } }}
                    />
                  ))}
                </Stack>
              )}
              {latest && (
                <Button size="small" variant="outlined" onClick={() => void revise()}>
                  Revise proposal
                </Button>
              )}
            </Box>
          )}
        </Stack>
      )}
    </Box>
  );
}

/** The role panels' short list: one row per proposal, selectable by click, Enter or Space. */
export function CompactProposalList(props: { proposals: UnifiedProposal[] }) {
  const [selected, setSelected] = useState<number | null>(null);
  if (props.proposals.length === 0)
    return (
      <Typography variant="body2" color="text.secondary">
        No proposals yet.
      </Typography>
    );
  return (
    <Stack spacing={0.5}>
      {props.proposals.map((p) => (
        <Box
          key={p.proposalId}
          role="button"
          tabIndex={0}
          aria-pressed={selected === p.proposalId}
          onClick={() => setSelected(p.proposalId)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') {
              e.preventDefault();
              setSelected(p.proposalId);
            }
          }}
          sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1, border: 1, borderRadius: 1, borderColor: selected === p.proposalId ? 'primary.main' : 'divider' }}
        >
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <Typography component="div" variant="body2">
              <StoredName text={p.title} lines={2} reveal />
            </Typography>
            <Typography variant="caption" color="text.secondary">{`#${p.proposalId} · ${p.kind}`}</Typography>
          </Box>
          <Chip size="small" color={statusColor(p.status)} label={p.status} />
          <Chip size="small" variant="outlined" color={p.riskTier === 'high' ? 'warning' : 'default'} label={p.riskTier ?? ''} />
        </Box>
      ))}
    </Stack>
  );
}
