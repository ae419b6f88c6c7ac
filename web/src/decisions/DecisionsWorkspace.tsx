// The review queue of unified proposals: the whole agent_controls view and the
// Agents view's Controls tab are this one component.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Box, Button, Chip, Stack, Tab, Tabs, Typography } from '@mui/material';
import { invoke } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import type { TraceInput } from '../lib/TelemetryProvider';
import { pendingCount, ROSTER, TABS, type RoleId, type TabId, type UnifiedProposal } from './decisionsLogic';
import { ProposalQueue } from './ProposalQueue';
import { CreateProposals, GovernancePanel, ProfilingPanel, SqlGoalPanel, type DraftBoxSlot } from './RolePanels';
import { PoliciesTab } from './PoliciesTab';
import { policyRows } from './policiesLogic';
import { useCommand } from '../lib/useCommand';

export interface DecisionsWorkspaceProps {
  toast: PushToast;
  pushTrace(t: TraceInput): void;
  openCatalogSection(section: 'mappings' | 'dq'): void;
  /** The natural-language draft box of the Clean up data card. */
  draftBox?: (slot: DraftBoxSlot) => ReactNode;
}

interface Loaded {
  policies: unknown[];
  proposals: UnifiedProposal[];
}
const NO_POLICIES: unknown[] = [];
const NO_PROPOSALS: UnifiedProposal[] = [];

export function DecisionsWorkspace(props: DecisionsWorkspaceProps) {
  const [role, setRole] = useState<RoleId>('director');
  const [tab, setTab] = useState<TabId>('queue');
  const load = useCommand<Loaded>();
  const { pending: loading, error } = load;
  const policies = load.value?.policies ?? NO_POLICIES;
  const proposals = load.value?.proposals ?? NO_PROPOSALS;

  const trackLoad = load.track;
  const refresh = useCallback(async () => {
    await trackLoad(async () => {
      const pol = await invoke<unknown>('list_agent_policies', { limit: 50 });
      const list = await invoke<unknown>('list_unified_proposals', { filter: { limit: 200 } });
      return { policies: Array.isArray(pol) ? pol : [], proposals: Array.isArray(list) ? (list as UnifiedProposal[]) : [] };
    });
  }, [trackLoad]);
  useEffect(() => void refresh(), [refresh]);

  // One list per load: the Policies tab reads again when it changes.
  const policyList = useMemo(() => policyRows(policies), [policies]);
  const pending = pendingCount(proposals);
  const roleInfo = ROSTER.find((r) => r.id === role)!;

  return (
    <Box data-testid="agent-controls-workspace" aria-busy={loading} sx={{ display: 'flex', gap: 2, px: 3, py: 2, alignItems: 'flex-start' }}>
      <Roster
        role={role}
        onPick={(id) => {
          setRole(id);
          setTab('queue');
        }}
      />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Typography variant="h1" component="h1">
            {roleInfo.label}
          </Typography>
          {pending > 0 && <Chip size="small" color="warning" label={`${pending} pending`} data-testid="pending-count" />}
        </Stack>
        <Tabs value={tab} onChange={(_, v: TabId) => setTab(v)} sx={{ mb: 2 }}>
          {TABS.map((t) => (
            <Tab key={t.id} value={t.id} label={t.label} />
          ))}
        </Tabs>
        {tab === 'queue' && <QueueBody role={role} proposals={proposals} refresh={refresh} {...props} />}
        {tab === 'policies' && (
          <Box data-testid="decisions-policies">
            <PoliciesTab policies={policyList} loading={loading} error={error} onRefresh={() => void refresh()} />
          </Box>
        )}
        {tab === 'mappings' && (
          <Box>
            <Typography variant="body2" sx={{ mb: 1 }}>
              Mapping plans are authored in Model. Jump to the canonical workspace to author them.
            </Typography>
            <Button variant="outlined" size="small" onClick={() => props.openCatalogSection('mappings')}>
              Open Mapping Studio
            </Button>
          </Box>
        )}
        {tab === 'dq' && (
          <Box>
            <Typography variant="body2" sx={{ mb: 1 }}>
              Quality gates are managed in Model.
            </Typography>
            <Button variant="outlined" size="small" onClick={() => props.openCatalogSection('dq')}>
              Open Quality Gates
            </Button>
          </Box>
        )}
      </Box>
    </Box>
  );
}

function QueueBody(props: DecisionsWorkspaceProps & { role: RoleId; proposals: UnifiedProposal[]; refresh(): Promise<void> }) {
  const { proposals, refresh } = props;
  switch (props.role) {
    case 'director':
      return (
        <>
          <ProposalQueue proposals={proposals} toast={props.toast} pushTrace={props.pushTrace} refresh={refresh} openCatalogSection={props.openCatalogSection} />
          <CreateProposals refresh={refresh} draftBox={props.draftBox} />
        </>
      );
    case 'sql_analyst':
      return <SqlGoalPanel proposals={proposals} refresh={refresh} />;
    case 'data_profiler':
      return <ProfilingPanel proposals={proposals} refresh={refresh} />;
    case 'qa_guardian':
      return <GovernancePanel proposals={proposals} refresh={refresh} openCatalogSection={props.openCatalogSection} />;
  }
}

function Roster({ role, onPick }: { role: RoleId; onPick(id: RoleId): void }) {
  return (
    <Stack spacing={0.5} sx={{ width: 220, flexShrink: 0 }} role="list" aria-label="Agent roster">
      {ROSTER.map((r) => (
        <Box
          key={r.id}
          role="listitem"
          component="button"
          type="button"
          data-role={r.id}
          aria-current={r.id === role}
          onClick={() => onPick(r.id)}
          sx={{
            textAlign: 'left',
            p: 1.25,
            borderRadius: 1,
            border: 1,
            borderColor: r.id === role ? 'primary.main' : 'divider',
            bgcolor: r.id === role ? 'action.selected' : 'transparent',
            color: 'text.primary',
            cursor: 'pointer',
            font: 'inherit',
          }}
        >
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
            <Box
              aria-hidden
              sx={{
                width: 8,
                height: 8,
                borderRadius: '50%',
                flexShrink: 0,
                bgcolor: r.live ? 'success.main' : 'grey.500',
                ...(r.live && {
                  animation: 'korvu-live-dot 1.6s ease-in-out infinite',
                  '@keyframes korvu-live-dot': { '0%, 100%': { opacity: 1 }, '50%': { opacity: 0.35 } },
                  '@media (prefers-reduced-motion: reduce)': { animation: 'none' },
                }),
              }}
            />
            <Typography variant="body2" sx={{ fontWeight: 600 }}>
              {r.label}
            </Typography>
          </Stack>
          <Typography variant="caption" color="text.secondary" sx={{ display: 'block', pl: 2 }}>
            {r.blurb}
          </Typography>
        </Box>
      ))}
    </Stack>
  );
}
