// The Decisions workspace's Policies tab: the guardrails of agent work. The
// workspace's pinned adapter and accuracy mode, the stored policy documents,
// and a builder that writes a document from three settings and compiles it or
// tries it against the open queue.
import {
  Alert,
  AlertTitle,
  Box,
  Button,
  Checkbox,
  Divider,
  FormControlLabel,
  Paper,
  Switch,
  TextField,
  Typography,
} from '@mui/material';
import { Section } from '../documents/DocumentStore';
import { policyLabel, type AgentPolicy } from './policiesLogic';
import { useAgentPolicies, usePolicyBuilder, useWorkspaceLlmSettings } from './usePolicyParts';

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: 13 };
export interface PoliciesTabProps {
  /** The workspace's saved policies. */
  policies: AgentPolicy[];
  loading: boolean;
  error: string | null;
  onRefresh(): void;
}

function ErrorBlock(props: { title: string; message: string; retry: string; onRetry(): void; testId: string }) {
  return (
    <Alert
      severity="error"
      data-testid={props.testId}
      action={
        <Button color="inherit" size="small" onClick={props.onRetry}>
          {props.retry}
        </Button>
      }
    >
      <AlertTitle>{props.title}</AlertTitle>
      <Typography variant="body2" sx={{ wordBreak: 'break-word', whiteSpace: 'pre-wrap' }}>
        {props.message}
      </Typography>
    </Alert>
  );
}

function Placeholder(props: { testId: string }) {
  return (
    <Typography variant="body2" color="text.secondary" data-testid={props.testId} sx={{ p: 2 }}>
      Loading policies…
    </Typography>
  );
}

function LlmSettingsPart() {
  const w = useWorkspaceLlmSettings();
  return (
    <Section
      title="LLM adapter + accuracy"
      line="Pins the workspace adapter and accuracy mode used by agent tooling and local inference lanes."
      testId="policies-llm"
    >
      {w.error && <ErrorBlock title="LLM settings error" message={w.error} retry="Retry" onRetry={() => void w.read()} testId="llm-settings-error" />}
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
        <TextField label="Adapter id" size="small" value={w.adapterId} onChange={(e) => w.setAdapterId(e.target.value)} />
        <TextField label="Accuracy mode" size="small" value={w.accuracyMode} onChange={(e) => w.setAccuracyMode(e.target.value)} />
      </Box>
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'center', flexWrap: 'wrap' }}>
        <FormControlLabel control={<Switch checked={w.offline} onChange={(e) => w.setOffline(e.target.checked)} />} label="Offline-first" />
        <Button variant="contained" size="small" disabled={w.saving} onClick={() => void w.save()}>
          Save workspace LLM settings
        </Button>
      </Box>
      <Divider />
      <Typography variant="body2" color="text.secondary">
        {'Tier notes: '}
        <b>fast/low</b>
        {' trades grounding for latency; '}
        <b>balanced</b>
        {' is the default compromise; '}
        <b>max/high</b>
        {' is slowest with best-effort stronger grounding (still verify outputs).'}
      </Typography>
    </Section>
  );
}

function AgentPoliciesPart(props: { policies: AgentPolicy[]; onRefresh(): void }) {
  const a = useAgentPolicies(props.policies, props.onRefresh);
  if (a.placeholder) return <Placeholder testId="agent-policies-loading" />;

  return (
    <Section
      title="Agent policies"
      line="JSON policy documents gate tool risk tiers and approval defaults; keep edits small and reviewable."
      testId="policies-agent"
    >
      {a.error && <ErrorBlock title="Policy error" message={a.error} retry="Retry list" onRetry={() => void a.reload()} testId="agent-policy-error" />}
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
        <TextField label="Policy id" size="small" value={a.policyId} onChange={(e) => a.setPolicyId(e.target.value)} />
        <TextField label="Display name" size="small" value={a.name} onChange={(e) => a.setName(e.target.value)} />
      </Box>
      <TextField
        label="policy_json"
        multiline
        minRows={4}
        value={a.policyJson}
        onChange={(e) => a.setPolicyJson(e.target.value)}
        slotProps={{ input: { sx: MONO } }}
      />
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
        <Button variant="contained" size="small" disabled={a.busy} onClick={() => void a.save()}>
          Save policy
        </Button>
        <Button variant="outlined" color="warning" size="small" disabled={a.busy} onClick={a.remove}>
          Delete by id
        </Button>
      </Box>
      <Typography variant="subtitle2">Existing ({a.list.length})</Typography>
      <ExistingPolicies list={a.list} onPick={a.pick} />
    </Section>
  );
}

function ExistingPolicies({ list, onPick }: { list: AgentPolicy[]; onPick(p: AgentPolicy): void }) {
  if (list.length === 0)
    return (
      <Box data-testid="agent-policies-empty">
        <Typography variant="body2">No policies</Typography>
        <Typography variant="body2" color="text.secondary">
          Create <code>default</code> or per-lane JSON policies here.
        </Typography>
      </Box>
    );
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start' }} data-testid="agent-policies-list">
      {list.map((p) => (
        <Button key={p.policyId} size="small" sx={{ textTransform: 'none', textAlign: 'left', wordBreak: 'break-word' }} onClick={() => onPick(p)}>
          {policyLabel(p)}
        </Button>
      ))}
    </Box>
  );
}

type Builder = ReturnType<typeof usePolicyBuilder>;

function PolicyAsCodePart(props: PoliciesTabProps) {
  const b = usePolicyBuilder(props.onRefresh);
  const shownError = props.error ?? b.saveError;
  return (
    <Section
      title="Policy-as-code"
      line="Define guardrails that gate agent mutations. Compile to validate, or simulate impact on the open queue."
      testId="policies-code"
    >
      {shownError !== null && (
        <ErrorBlock title="Policy error" message={shownError || 'Unknown error'} retry="Retry" onRetry={props.onRefresh} testId="policy-code-error" />
      )}
      <BuilderFields b={b} />
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
        <Button variant="contained" size="small" onClick={() => void b.save()}>
          Save
        </Button>
        <Button variant="outlined" size="small" onClick={() => void b.run('policy_compile')}>
          Compile
        </Button>
        <Button variant="outlined" size="small" onClick={() => void b.run('policy_simulate_impact')}>
          Simulate impact
        </Button>
      </Box>
      <TextField
        label="Runtime output"
        multiline
        minRows={4}
        value={b.output}
        slotProps={{ input: { readOnly: true, sx: MONO } }}
        data-testid="policy-runtime-output"
      />
      <Typography variant="subtitle2">Saved policies ({props.policies.length})</Typography>
      <SavedPolicies policies={props.policies} />
    </Section>
  );
}

/** The builder's three settings and the document's id and name. */
function BuilderFields({ b }: { b: Builder }) {
  return (
    <>
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
        <TextField label="Policy id" size="small" value={b.policyId} onChange={(e) => b.setPolicyId(e.target.value)} />
        <TextField label="Display name" size="small" value={b.name} onChange={(e) => b.setName(e.target.value)} />
      </Box>
      <Paper variant="outlined" sx={{ p: 1.5, display: 'flex', alignItems: 'center', gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="body2">Require approval for writes</Typography>
          <Typography variant="caption" color="text.secondary">
            Every mutating agent action must pass through the HITL queue
          </Typography>
        </Box>
        <Checkbox
          checked={b.requireApprovalWrites}
          onChange={(e) => b.setRequireApprovalWrites(e.target.checked)}
          slotProps={{ input: { 'aria-label': 'Require approval for writes' } }}
        />
      </Paper>
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'minmax(0, 1fr) minmax(0, 2fr)' } }}>
        <TextField
          label="Max tool calls per session"
          type="number"
          size="small"
          value={b.maxText}
          onChange={(e) => b.setMaxText(e.target.value)}
          slotProps={{ htmlInput: { min: 1, max: 100 } }}
        />
        <TextField
          label="Deny kinds (comma-separated, e.g. execute_compute, sql_patch)"
          placeholder="e.g. execute_compute"
          size="small"
          value={b.denyText}
          onChange={(e) => b.setDenyText(e.target.value)}
        />
      </Box>
    </>
  );
}

function SavedPolicies({ policies }: { policies: AgentPolicy[] }) {
  if (policies.length === 0)
    return (
      <Box data-testid="saved-policies-empty">
        <Typography variant="body2">No policies yet</Typography>
        <Typography variant="body2" color="text.secondary">
          Configure and save a policy above to enforce guardrails on agent mutations.
        </Typography>
      </Box>
    );
  return (
    <Box sx={{ display: 'grid', gap: 1 }} data-testid="saved-policies">
      {policies.map((p) => (
        <Paper key={p.policyId} variant="outlined" sx={{ p: 1.5, minWidth: 0 }}>
          <Typography variant="body2" sx={{ fontWeight: 600, wordBreak: 'break-word' }}>
            {policyLabel(p)}
          </Typography>
          <Box component="pre" sx={{ ...MONO, m: 0, mt: 0.5, whiteSpace: 'pre-wrap', wordBreak: 'break-word', maxHeight: 220, overflow: 'auto' }}>
            {p.policyJson}
          </Box>
        </Paper>
      ))}
    </Box>
  );
}

export function PoliciesTab(props: PoliciesTabProps) {
  // The workspace reloads after every save of the builder; the parts stay
  // mounted behind the placeholder so what the analyst typed survives it.
  return (
    <>
      {props.loading && <Placeholder testId="policies-loading" />}
      <Box sx={{ p: 3, display: props.loading ? 'none' : 'grid', gap: 2, maxWidth: 1100 }} data-testid="policies-tab">
        <LlmSettingsPart />
        <AgentPoliciesPart policies={props.policies} onRefresh={props.onRefresh} />
        <PolicyAsCodePart {...props} />
      </Box>
    </>
  );
}
