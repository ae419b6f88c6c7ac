// The Director's queue state: which proposal is selected, its revisions, the
// decisions on it and the window keys that drive them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import type { TraceInput } from '../lib/TelemetryProvider';
import {
  approveInput,
  clampSelection,
  queueKey,
  rejectInput,
  reviseInput,
  type ProposalRevision,
  type UnifiedProposal,
} from './decisionsLogic';

export interface QueueActions {
  toast: PushToast;
  pushTrace(t: TraceInput): void;
  refresh(): Promise<void>;
  openCatalogSection(section: 'mappings' | 'dq'): void;
}

/** The selected proposal's revisions, read again whenever it changes or is revised here. */
function useRevisions(selected: UnifiedProposal | undefined, revisedHere: number) {
  const [revisions, setRevisions] = useState<ProposalRevision[]>([]);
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
  return revisions.length > 0 ? revisions[revisions.length - 1] : null;
}

type Decide = (p: UnifiedProposal, by: 'ui' | 'keyboard') => Promise<void>;

interface KeyTarget {
  selected: UnifiedProposal | undefined;
  decidable: boolean;
  length: number;
  approve: Decide;
  reject: Decide;
}

/** The keys act on what is shown at the moment of the press. */
function useQueueKeys(target: KeyTarget, setIndex: (f: (i: number) => number) => void, toggleDiff: () => void) {
  const live = useRef(target);
  live.current = target;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = queueKey(e.key, e.target);
      if (!action) return;
      e.preventDefault();
      const cur = live.current;
      if (action === 'next') setIndex((i) => Math.min(i + 1, Math.max(cur.length - 1, 0)));
      else if (action === 'prev') setIndex((i) => Math.max(i - 1, 0));
      else if (action === 'diff') toggleDiff();
      else if (cur.selected && cur.decidable && action === 'approve') void cur.approve(cur.selected, 'keyboard');
      else if (cur.selected && cur.decidable && action === 'reject') void cur.reject(cur.selected, 'keyboard');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function useProposalQueue(props: { proposals: UnifiedProposal[] } & QueueActions) {
  const { proposals, toast, pushTrace, refresh } = props;
  const [index, setIndex] = useState(0);
  const [showDiff, setShowDiff] = useState(true);
  const [revisedHere, setRevisedHere] = useState(0);
  const [category, setCategory] = useState('risk');
  const [reason, setReason] = useState('');
  const selectedIndex = clampSelection(index, proposals.length);
  const selected: UnifiedProposal | undefined = proposals[selectedIndex];
  useEffect(() => {
    if (selectedIndex !== index) setIndex(selectedIndex);
  }, [selectedIndex, index]);

  const latest = useRevisions(selected, revisedHere);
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

  const toggleDiff = () => setShowDiff((d) => !d);
  useQueueKeys({ selected, decidable, length: proposals.length, approve, reject }, setIndex, toggleDiff);

  return { selectedIndex, selected, setIndex, showDiff, toggleDiff, category, setCategory, reason, setReason, latest, decidable, approve, reject, revise };
}
