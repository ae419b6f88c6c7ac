// The Agents view's Operator tab: a business goal in plain words becomes an
// operator-plane session whose proposals the analyst approves, rejects or
// reworks. An approval the core maps to an agent run starts that run; the
// page notes the run for a short while.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useCommand } from '../lib/useCommand';
import {
  Accordion,
  AccordionDetails,
  AccordionSummary,
  Alert,
  Box,
  Button,
  Card,
  CardContent,
  Chip,
  FormControlLabel,
  LinearProgress,
  Switch,
  TextField,
  Typography,
} from '@mui/material';
import ExpandMoreIcon from '@mui/icons-material/ExpandMore';
import { errorText, invoke } from '../lib/bridge';
import {
  constraintsJson,
  decisionOutcome,
  inferConstraints,
  modifyPrompt,
  pendingCount,
  planDiffLines,
  PLAYBOOKS,
  previewText,
  proposalRows,
  runLinksLine,
  sessionConstraints,
  startRunLinkSweep,
  START_LINES,
  withRunLink,
  type DecisionAnswer,
  type FocusedDataset,
  type OperatorProposal,
  type OperatorSession,
  type RunLink,
  type ToastSeverity,
} from './operatorLogic';

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: 13 };

export interface GoalPrefill {
  text: string;
  nonce: number;
}

export interface OperatorPanelProps {
  tables: string[];
  /** Makes sure the schema is read; answers its signature, or null when it cannot be read. */
  ensureSchema(): Promise<string | null>;
  dataset: FocusedDataset | null;
  goalPrefill: GoalPrefill | null;
  onGoalConsumed(): void;
  navigate(view: string): void;
  toast(text: string, severity?: ToastSeverity): void;
}

function statusColor(status: string): 'success' | 'error' | 'warning' {
  return status === 'approved' ? 'success' : status === 'rejected' ? 'error' : 'warning';
}

function Preview(props: { label: string; text: string }) {
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary">
        {props.label}
      </Typography>
      <Box
        component="pre"
        sx={{ ...MONO, m: 0, p: 1, borderRadius: 1, bgcolor: 'action.hover', maxHeight: 180, overflow: 'auto', whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}
      >
        {previewText(props.text)}
      </Box>
    </Box>
  );
}

export function OperatorPanel(props: OperatorPanelProps) {
  const { toast } = props;
  const op = useOperatorSession(props);
  const { busy, error, setError, setPrompt } = op;
  return (
    <Box sx={{ p: 3, display: 'grid', gap: 2, maxWidth: 1280 }} data-testid="operator-panel">
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start', flexWrap: 'wrap' }}>
        <Box sx={{ flex: '1 1 360px', minWidth: 0 }}>
          <Typography variant="h2" component="h2">
            Agentic control plane operator
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Proposals are metadata-only. Customer compute runs in BYOC or pipelines after approval.
          </Typography>
        </Box>
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
          <Button variant="outlined" size="small" onClick={() => props.navigate('pipelines')}>
            Open pipelines
          </Button>
          <Button variant="outlined" size="small" onClick={() => props.navigate('byoc')}>
            Open BYOC
          </Button>
        </Box>
      </Box>

      <Card variant="outlined">
        <CardContent sx={{ display: 'grid', gap: 1 }}>
          <Typography variant="subtitle2">Remediation playbooks</Typography>
          <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
            {PLAYBOOKS.map((b) => (
              <Button
                key={b.label}
                size="small"
                variant="outlined"
                onClick={() => {
                  setPrompt(b.prompt);
                  toast('Remediation template loaded into command center prompt', 'info');
                }}
              >
                {b.label}
              </Button>
            ))}
          </Box>
        </CardContent>
      </Card>

      {busy && <LinearProgress data-testid="operator-busy" />}
      {error && (
        <Alert severity="error" onClose={() => setError(null)} data-testid="operator-error">
          <Typography variant="body2" sx={{ wordBreak: 'break-word', whiteSpace: 'pre-wrap' }}>
            {error}
          </Typography>
        </Alert>
      )}
      <CommandCenter op={op} dataset={props.dataset} tables={props.tables} />
      <ApprovalQueue op={op} />
    </Box>
  );
}

interface StartContext {
  props: OperatorPanelProps;
  prompt: string;
  advancedOpen: boolean;
  advancedText: string;
  requireApproval: boolean;
  inferred: ReturnType<typeof inferConstraints>;
  track(work: (live: () => boolean) => Promise<void>): Promise<unknown>;
  setError(text: string | null): void;
  setActivity(lines: string[]): void;
  setLine(i: number, text: string): void;
  setSession(s: OperatorSession): void;
  setProposals(rows: OperatorProposal[]): void;
}

/** Starts a session from the goal: the schema first, then the constraints, then the first proposals. */
async function startSession(c: StartContext) {
  const { props, prompt, advancedOpen, advancedText, requireApproval, inferred, track, setError, setActivity, setLine, setSession, setProposals } = c;
  const intent = prompt.trim();
  if (!intent) {
    setError('Describe the business goal before starting a session.');
    return;
  }
  setError(null);
  setActivity(START_LINES);
  await track(async (live) => {
    try {
      let signature: string | null = null;
      try {
        signature = await props.ensureSchema();
      } catch {
        // the session can start without the schema
      }
      if (!live()) return;
      setLine(1, 'Analyzing schema... done');
      setLine(2, 'Inferring constraints...');
      const constraints = sessionConstraints(advancedOpen, advancedText, constraintsJson(inferred, props.dataset));
      const created = await invoke<OperatorSession>('create_operator_plane_session', {
        intentText: intent,
        constraintsJson: constraints,
        schemaSignature: signature ?? '',
        requireApproval,
      });
      if (!live()) return;
      setSession(created);
      setProposals([]);
      setLine(0, 'Thinking about intent... done');
      setLine(2, 'Inferring constraints... done');
      setLine(3, 'Building proposal queue...');
      const rows = proposalRows(await invoke<unknown>('refresh_operator_plane_proposals', { sessionId: created.sessionId, includePhaseStubs: true }));
      if (!live()) return;
      setProposals(rows);
      setLine(3, `Building proposal queue... done (${rows.length} proposals)`);
      props.toast('Operator session ready', 'success');
    } catch (e) {
      if (live()) setError(errorText(e));
    }
  });
}

/**
 * The operator session: the goal being written, the session started from it,
 * its proposals and their decisions, and the activity lines and run notes.
 */
function useOperatorSession(props: OperatorPanelProps) {
  const { toast } = props;
  const [prompt, setPrompt] = useState('');
  const [advancedText, setAdvancedText] = useState('{}');
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [requireApproval, setRequireApproval] = useState(true);
  const [session, setSession] = useState<OperatorSession | null>(null);
  const [proposals, setProposals] = useState<OperatorProposal[]>([]);
  const work = useCommand<void>();
  const { track, pending: busy } = work;
  const [error, setError] = useState<string | null>(null);
  const [activity, setActivity] = useState<string[]>([]);
  const [links, setLinks] = useState<RunLink[]>([]);

  useGoalPrefill(props.goalPrefill, props.onGoalConsumed, setPrompt);

  const hasLinks = links.length > 0;
  useEffect(() => (hasLinks ? startRunLinkSweep(setLinks) : undefined), [hasLinks]);

  const inferred = useMemo(() => inferConstraints(prompt, props.dataset, requireApproval), [prompt, props.dataset, requireApproval]);

  const setLine = (i: number, text: string) => setActivity((lines) => lines.map((l, j) => (j === i ? text : l)));

  const start = () =>
    startSession({ props, prompt, advancedOpen, advancedText, requireApproval, inferred, track, setError, setActivity, setLine, setSession, setProposals });
  const refresh = async () => {
    if (!session) return;
    setActivity(['Refreshing proposals from backend...']);
    await track(async (live) => {
      try {
        const rows = proposalRows(await invoke<unknown>('refresh_operator_plane_proposals', { sessionId: session.sessionId, includePhaseStubs: true }));
        if (!live()) return;
        setProposals(rows);
        setActivity([`Refreshing proposals from backend... done (${rows.length} proposals)`]);
        toast('Proposal queue refreshed', 'info');
      } catch (e) {
        if (live()) setError(errorText(e));
      }
    });
  };

  const decide = (p: OperatorProposal, status: 'approved' | 'rejected') =>
    track(async (live) => {
      try {
        const answer = await invoke<DecisionAnswer>('set_operator_plane_proposal_status_with_bridge', { proposalId: p.id, approvalStatus: status });
        if (!live()) return;
        const out = decisionOutcome(answer, status, Date.now());
        if (out.link) setLinks((l) => withRunLink(l, out.link!));
        if (out.activity) setActivity((lines) => [...lines, out.activity!]);
        for (const t of out.toasts) toast(t.text, t.severity);
        if (session) {
          const rows = proposalRows(await invoke<unknown>('list_operator_plane_proposals', { sessionId: session.sessionId }));
          if (!live()) return;
          setProposals(rows);
        }
        if (out.closing) toast(out.closing.text, out.closing.severity);
      } catch (e) {
        if (live()) setError(errorText(e));
      }
    });

  const modify = (p: OperatorProposal) => {
    setPrompt(modifyPrompt(p));
    toast('Proposal context moved to prompt for modification', 'info');
  };

  return {
    prompt, setPrompt, advancedText, setAdvancedText, advancedOpen, setAdvancedOpen, requireApproval, setRequireApproval,
    session, proposals, busy, error, setError, activity, links, hasLinks, inferred,
    start, refresh, decide, modify,
  };
}

type OperatorState = ReturnType<typeof useOperatorSession>;

/** A goal handed over from Ask fills the prompt once, however often the panel renders. */
function useGoalPrefill(goalPrefill: GoalPrefill | null, onGoalConsumed: () => void, setPrompt: (text: string) => void) {
  const taken = useRef<number | null>(null);
  useEffect(() => {
    if (!goalPrefill || taken.current === goalPrefill.nonce) return;
    taken.current = goalPrefill.nonce;
    setPrompt(goalPrefill.text);
    onGoalConsumed();
  }, [goalPrefill, onGoalConsumed]);
}

function CommandCenter(props: { op: OperatorState; dataset: FocusedDataset | null; tables: string[] }) {
  const { op } = props;
  const { prompt, setPrompt, advancedText, setAdvancedText, advancedOpen, setAdvancedOpen, requireApproval, setRequireApproval, busy, session, activity, inferred } = op;
  return (
    <Accordion defaultExpanded disableGutters variant="outlined" data-testid="operator-command-center">
      <AccordionSummary expandIcon={<ExpandMoreIcon />}>
        <Box>
          <Typography variant="subtitle1" component="h3">
            Command center
          </Typography>
          <Typography variant="caption" color="text.secondary">
            Intent, inferred constraints, and autonomous session controls
          </Typography>
        </Box>
      </AccordionSummary>
      <AccordionDetails sx={{ display: 'grid', gap: 1.5 }}>
        <TextField
          label="Command center prompt"
          multiline
          minRows={3}
          value={prompt}
          onChange={(e) => setPrompt(e.target.value)}
          placeholder="E.g., Profile the landing dataset, clean up null values in the timestamp column, and propose a mapped schema."
          slotProps={{ input: { sx: MONO } }}
        />
        <Card variant="outlined">
          <CardContent sx={{ display: 'grid', gap: 1 }}>
            <Typography variant="subtitle2">Inferred constraints</Typography>
            <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }} data-testid="operator-constraints">
              <Chip size="small" label={`Target: ${inferred.target}`} />
              <Chip size="small" label={`Risk: ${inferred.risk}`} color={inferred.risk === 'Elevated' ? 'warning' : 'default'} />
              <Chip size="small" label={`Scope: ${inferred.scope}`} />
              <Chip size="small" label={`Mode: ${inferred.mode}`} />
            </Box>
            <Box>
              <Button size="small" onClick={() => setAdvancedOpen((o) => !o)}>
                {advancedOpen ? 'Hide advanced configuration' : 'Edit inferred constraints'}
              </Button>
            </Box>
            {advancedOpen && (
              <TextField
                label="Advanced constraints JSON"
                multiline
                minRows={4}
                value={advancedText}
                onChange={(e) => setAdvancedText(e.target.value)}
                slotProps={{ input: { sx: MONO } }}
              />
            )}
          </CardContent>
        </Card>
        <FormControlLabel
          control={<Switch checked={requireApproval} onChange={(e) => setRequireApproval(e.target.checked)} />}
          label="Require approval before any apply (recommended)"
        />
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>
          <Button variant="contained" size="small" disabled={busy || !prompt.trim()} onClick={() => void op.start()}>
            Start autonomous session
          </Button>
          <Button variant="outlined" size="small" disabled={busy || !session} onClick={() => void op.refresh()}>
            Refresh proposals
          </Button>
          {session && <Chip size="small" label={`Session ${session.sessionId.slice(0, 10)}...`} data-testid="operator-session-chip" />}
          {props.dataset?.name && <Chip size="small" label={`Catalog: ${props.dataset.name}`} />}
          <Chip size="small" label={`Tables: ${props.tables.length}`} />
        </Box>
        {activity.length > 0 && <ActivityStream lines={activity} />}
      </AccordionDetails>
    </Accordion>
  );
}

function ActivityStream(props: { lines: string[] }) {
  return (
    <Card variant="outlined" data-testid="operator-activity">
      <CardContent sx={{ display: 'grid', gap: 0.5 }}>
        <Typography variant="subtitle2">Agent activity stream</Typography>
        {props.lines.map((line, i) => (
          <Typography key={i} variant="body2" sx={{ ...MONO, wordBreak: 'break-word' }}>
            {line}
          </Typography>
        ))}
      </CardContent>
    </Card>
  );
}

function ApprovalQueue({ op }: { op: OperatorState }) {
  const { proposals, links, hasLinks, busy, decide, modify } = op;
  const linkOf = (id: number) => links.find((l) => l.proposalId === id) ?? null;
  const pending = pendingCount(proposals);
  return (
    <Accordion defaultExpanded disableGutters variant="outlined" data-testid="operator-queue">
      <AccordionSummary expandIcon={<ExpandMoreIcon />}>
        <Box>
          <Typography variant="subtitle1" component="h3">
            Approval queue ({pending} pending)
          </Typography>
          <Typography variant="caption" color="text.secondary">
            Review, approve, reject, or modify proposals
          </Typography>
        </Box>
      </AccordionSummary>
      <AccordionDetails sx={{ display: 'grid', gap: 1.5 }}>
        {hasLinks && (
          <Alert severity="info" data-testid="operator-run-links">
            <Typography variant="body2" sx={{ wordBreak: 'break-word' }}>
              {runLinksLine(links)}
            </Typography>
          </Alert>
        )}
        {proposals.length === 0 ? (
          <Typography variant="body2" color="text.secondary">
            Start a session, then refresh proposals to pull catalog-backed suggestions.
          </Typography>
        ) : (
          proposals.map((p) => <ProposalCard key={p.id} proposal={p} link={linkOf(p.id)} busy={busy} onDecide={(s) => void decide(p, s)} onModify={() => modify(p)} />)
        )}
      </AccordionDetails>
    </Accordion>
  );
}

function ProposalCard(props: {
  proposal: OperatorProposal;
  link: RunLink | null;
  busy: boolean;
  onDecide(status: 'approved' | 'rejected'): void;
  onModify(): void;
}) {
  const { proposal: p, link, busy } = props;
  const decided = p.approvalStatus !== 'pending';
  return (
    <Card variant="outlined" data-testid="operator-proposal">
      <CardContent sx={{ display: 'grid', gap: 1 }}>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
          <Typography variant="subtitle2" sx={{ flex: '1 1 240px', minWidth: 0, wordBreak: 'break-word' }}>
            {p.title}
          </Typography>
          <Chip size="small" variant="outlined" label={p.kind} />
          <Chip size="small" color={statusColor(p.approvalStatus)} label={p.approvalStatus} />
          {link && <Chip size="small" color="info" label={`Run ${link.runId}`} data-testid="operator-run-chip" />}
        </Box>
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
          <Button size="small" variant="outlined" color="success" disabled={busy || decided} onClick={() => props.onDecide('approved')}>
            👍 Approve
          </Button>
          <Button size="small" variant="outlined" color="error" disabled={busy || decided} onClick={() => props.onDecide('rejected')}>
            👎 Reject
          </Button>
          <Button size="small" variant="outlined" disabled={busy} onClick={props.onModify}>
            ✍️ Modify
          </Button>
        </Box>
        <Box>
          <Typography variant="caption" color="text.secondary">
            Execution plan diff
          </Typography>
          {planDiffLines(p.payloadJson, p.evidenceJson).map((line, i) => (
            <Typography key={i} variant="body2" sx={{ wordBreak: 'break-word' }}>
              • {line}
            </Typography>
          ))}
        </Box>
        <Box sx={{ display: 'grid', gap: 1, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
          <Preview label="Evidence" text={p.evidenceJson} />
          <Preview label="Artifact payload" text={p.payloadJson} />
        </Box>
      </CardContent>
    </Card>
  );
}
