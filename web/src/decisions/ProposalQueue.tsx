import { useState } from 'react';
import { Alert, Box, Button, Chip, Stack, TextField, Typography } from '@mui/material';
import { StoredName } from '../components/StoredName';
import { revealBidiControls } from '../lib/storedName';
import { prettyJson, statusColor, type ProposalRevision, type UnifiedProposal } from './decisionsLogic';
import { useProposalQueue, type QueueActions } from './useProposalQueue';

export type { QueueActions } from './useProposalQueue';

type Queue = ReturnType<typeof useProposalQueue>;

/** The Director's queue: the list, the selected proposal's detail and its window keys. */
export function ProposalQueue(props: { proposals: UnifiedProposal[] } & QueueActions) {
  const { proposals } = props;
  const q = useProposalQueue(props);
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
          <QueueList proposals={proposals} selectedIndex={q.selectedIndex} onSelect={q.setIndex} />
          {q.selected && <ProposalDetail q={q} selected={q.selected} openCatalogSection={props.openCatalogSection} />}
        </Stack>
      )}
    </Box>
  );
}

function QueueList(props: { proposals: UnifiedProposal[]; selectedIndex: number; onSelect(i: number): void }) {
  const { selectedIndex } = props;
  return (
    <Stack spacing={1} sx={{ width: { xs: '100%', md: 320 }, flexShrink: 0, maxHeight: 480, overflowY: 'auto', pr: 0.5 }} data-testid="queue-list">
      {props.proposals.map((p, i) => (
        <Box
          key={p.proposalId}
          data-proposal-id={p.proposalId}
          aria-selected={i === selectedIndex}
          onClick={() => props.onSelect(i)}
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
  );
}

function ProposalDetail({ q, selected, openCatalogSection }: { q: Queue; selected: UnifiedProposal; openCatalogSection: QueueActions['openCatalogSection'] }) {
  const { latest, decidable } = q;
  return (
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
        <Button variant="contained" size="small" disabled={!decidable} onClick={() => void q.approve(selected, 'ui')}>
          Approve
        </Button>
        <Button size="small" variant="outlined" onClick={q.toggleDiff}>
          {q.showDiff ? 'Hide diff' : 'Show diff'}
        </Button>
        {selected.kind === 'mapping_spec' && (
          <Button size="small" onClick={() => openCatalogSection('mappings')}>
            Open mapping studio
          </Button>
        )}
        {selected.kind === 'dq_gate' && (
          <Button size="small" onClick={() => openCatalogSection('dq')}>
            Open quality gates
          </Button>
        )}
      </Stack>
      <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center', mb: 1 }}>
        <TextField size="small" label="Reject category" value={q.category} onChange={(e) => q.setCategory(e.target.value)} sx={{ width: 160 }} />
        <TextField size="small" label="Reject reason" value={q.reason} onChange={(e) => q.setReason(e.target.value)} sx={{ flex: '1 1 200px' }} />
        <Button size="small" color="error" variant="outlined" disabled={!decidable} onClick={() => void q.reject(selected, 'ui')}>
          Reject
        </Button>
      </Stack>
      {latest && q.showDiff && <RevisionDiff latest={latest} />}
      {latest && (
        <Button size="small" variant="outlined" onClick={() => void q.revise()}>
          Revise proposal
        </Button>
      )}
    </Box>
  );
}

function RevisionDiff({ latest }: { latest: ProposalRevision }) {
  return (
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
