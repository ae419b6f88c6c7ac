// The Decisions workspace's Policies tab: the guardrails of agent work. The
// workspace's pinned adapter and accuracy mode, the stored policy documents,
// and a builder that writes a document from three settings and compiles it or
// tries it against the open queue.
import { useCallback, useEffect, useRef, useState } from 'react';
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
import { errorText, invoke } from '../lib/bridge';
import { Section } from '../documents/DocumentStore';
import { useInspectorTelemetry } from '../lib/TelemetryProvider';
import {
  buildPolicyDocument,
  DEFAULT_POLICY_ID,
  DEFAULT_POLICY_NAME,
  policyLabel,
  policyRows,
  runtimeOutput,
  settingsFields,
  type AgentPolicy,
  type WorkspaceLlmSettings,
} from './policiesLogic';
import { useAlive } from '../lib/useAlive';

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace', fontSize: 13 };
const POLICY_PAGE = 50;

async function readPolicies(): Promise<AgentPolicy[]> {
  return policyRows(await invoke<unknown>('list_agent_policies', { limit: POLICY_PAGE }));
}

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
  const alive = useAlive();
  const [adapterId, setAdapterId] = useState('inherit');
  const [accuracyMode, setAccuracyMode] = useState('balanced');
  const [offline, setOffline] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const read = useCallback(async () => {
    try {
      const s = await invoke<WorkspaceLlmSettings>('get_workspace_llm_settings', {});
      if (!alive.current) return;
      const f = settingsFields(s);
      setAdapterId(f.adapterId);
      setAccuracyMode(f.accuracyMode);
      setOffline(f.offline);
      setError(null);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }, [alive]);
  useEffect(() => void read(), [read]);

  const save = async () => {
    setSaving(true);
    try {
      await invoke('upsert_workspace_llm_settings', { input: { adapterId, accuracyMode, offline } });
      await read();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <Section
      title="LLM adapter + accuracy"
      line="Pins the workspace adapter and accuracy mode used by agent tooling and local inference lanes."
      testId="policies-llm"
    >
      {error && <ErrorBlock title="LLM settings error" message={error} retry="Retry" onRetry={() => void read()} testId="llm-settings-error" />}
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
        <TextField label="Adapter id" size="small" value={adapterId} onChange={(e) => setAdapterId(e.target.value)} />
        <TextField label="Accuracy mode" size="small" value={accuracyMode} onChange={(e) => setAccuracyMode(e.target.value)} />
      </Box>
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'center', flexWrap: 'wrap' }}>
        <FormControlLabel control={<Switch checked={offline} onChange={(e) => setOffline(e.target.checked)} />} label="Offline-first" />
        <Button variant="contained" size="small" disabled={saving} onClick={() => void save()}>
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

// Both this part and the builder write policies; each change refreshes the
// workspace, whose new list makes this part read again, so the two lists agree.
function AgentPoliciesPart(props: { policies: AgentPolicy[]; onRefresh(): void }) {
  const alive = useAlive();
  const telemetry = useInspectorTelemetry();
  const [list, setList] = useState<AgentPolicy[]>([]);
  const [load, setLoad] = useState<'idle' | 'loading' | 'ready' | 'error'>('idle');
  const [error, setError] = useState<string | null>(null);
  const [policyId, setPolicyId] = useState(DEFAULT_POLICY_ID);
  const [name, setName] = useState(DEFAULT_POLICY_NAME);
  const [policyJson, setPolicyJson] = useState('{}');
  const [busy, setBusy] = useState(false);
  const loadedOnce = useRef(false);

  const reload = useCallback(async () => {
    setLoad('loading');
    try {
      const rows = await readPolicies();
      if (!alive.current) return;
      setList(rows);
      setError(null);
      setLoad('ready');
    } catch (e) {
      if (!alive.current) return;
      setError(errorText(e));
      setLoad('error');
    }
    loadedOnce.current = true;
  }, [alive]);
  useEffect(() => void reload(), [reload, props.policies]);

  const work = async (step: () => Promise<void>) => {
    setBusy(true);
    try {
      await step();
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const save = () =>
    work(async () => {
      telemetry.pushCommand({ command: 'upsert_agent_policy', summary: policyId, ok: true });
      try {
        await invoke('upsert_agent_policy', { input: { policyId, name, policyJson } });
        telemetry.pushTrace({ level: 'info', message: 'Agent policy saved', detail: policyId });
        await reload();
        props.onRefresh();
      } catch (e) {
        const text = errorText(e);
        telemetry.pushTrace({ level: 'error', message: 'Agent policy save failed', detail: text });
        if (alive.current) setError(text);
      }
    });

  const remove = () => {
    const id = policyId.trim();
    if (!id) return;
    void work(async () => {
      try {
        await invoke('delete_agent_policy', { policyId: id });
        telemetry.pushTrace({ level: 'info', message: 'Agent policy deleted', detail: policyId });
        await reload();
        props.onRefresh();
      } catch (e) {
        if (alive.current) setError(errorText(e));
      }
    });
  };

  // Only the first read stands in for the part; later reads keep what is shown.
  if (!loadedOnce.current && load !== 'ready' && load !== 'error' && list.length === 0) return <Placeholder testId="agent-policies-loading" />;

  return (
    <Section
      title="Agent policies"
      line="JSON policy documents gate tool risk tiers and approval defaults; keep edits small and reviewable."
      testId="policies-agent"
    >
      {error && <ErrorBlock title="Policy error" message={error} retry="Retry list" onRetry={() => void reload()} testId="agent-policy-error" />}
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
        <TextField label="Policy id" size="small" value={policyId} onChange={(e) => setPolicyId(e.target.value)} />
        <TextField label="Display name" size="small" value={name} onChange={(e) => setName(e.target.value)} />
      </Box>
      <TextField
        label="policy_json"
        multiline
        minRows={4}
        value={policyJson}
        onChange={(e) => setPolicyJson(e.target.value)}
        slotProps={{ input: { sx: MONO } }}
      />
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
        <Button variant="contained" size="small" disabled={busy} onClick={() => void save()}>
          Save policy
        </Button>
        <Button variant="outlined" color="warning" size="small" disabled={busy} onClick={remove}>
          Delete by id
        </Button>
      </Box>
      <Typography variant="subtitle2">Existing ({list.length})</Typography>
      {list.length === 0 ? (
        <Box data-testid="agent-policies-empty">
          <Typography variant="body2">No policies</Typography>
          <Typography variant="body2" color="text.secondary">
            Create <code>default</code> or per-lane JSON policies here.
          </Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-start' }} data-testid="agent-policies-list">
          {list.map((p) => (
            <Button
              key={p.policyId}
              size="small"
              sx={{ textTransform: 'none', textAlign: 'left', wordBreak: 'break-word' }}
              onClick={() => {
                setPolicyId(p.policyId);
                setName(p.name);
                setPolicyJson(p.policyJson);
              }}
            >
              {policyLabel(p)}
            </Button>
          ))}
        </Box>
      )}
    </Section>
  );
}

function PolicyAsCodePart(props: PoliciesTabProps) {
  const alive = useAlive();
  const [policyId, setPolicyId] = useState(DEFAULT_POLICY_ID);
  const [name, setName] = useState(DEFAULT_POLICY_NAME);
  const [requireApprovalWrites, setRequireApprovalWrites] = useState(true);
  const [maxText, setMaxText] = useState('12');
  const [denyText, setDenyText] = useState('');
  const [output, setOutput] = useState('');
  const [saveError, setSaveError] = useState<string | null>(null);

  const doc = () => buildPolicyDocument({ requireApprovalWrites, maxToolCallsText: maxText, denyKindsText: denyText });

  const save = async () => {
    try {
      await invoke('upsert_agent_policy', { input: { policyId, name, policyJson: doc() } });
      if (!alive.current) return;
      setSaveError(null);
      props.onRefresh();
    } catch (e) {
      if (alive.current) setSaveError(errorText(e));
    }
  };

  // A failed compile or simulation keeps the last output: the field shows answers, not errors.
  const run = async (command: 'policy_compile' | 'policy_simulate_impact') => {
    const input = command === 'policy_compile' ? { policySourceJson: doc() } : { policySourceJson: doc(), limit: 200 };
    try {
      const answer = await invoke<unknown>(command, { input });
      if (alive.current) setOutput(runtimeOutput(answer));
    } catch (e) {
      console.warn(`[decisions] ${command} failed:`, errorText(e));
    }
  };

  const shownError = props.error ?? saveError;
  return (
    <Section
      title="Policy-as-code"
      line="Define guardrails that gate agent mutations. Compile to validate, or simulate impact on the open queue."
      testId="policies-code"
    >
      {shownError !== null && (
        <ErrorBlock title="Policy error" message={shownError || 'Unknown error'} retry="Retry" onRetry={props.onRefresh} testId="policy-code-error" />
      )}
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))' } }}>
        <TextField label="Policy id" size="small" value={policyId} onChange={(e) => setPolicyId(e.target.value)} />
        <TextField label="Display name" size="small" value={name} onChange={(e) => setName(e.target.value)} />
      </Box>
      <Paper variant="outlined" sx={{ p: 1.5, display: 'flex', alignItems: 'center', gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="body2">Require approval for writes</Typography>
          <Typography variant="caption" color="text.secondary">
            Every mutating agent action must pass through the HITL queue
          </Typography>
        </Box>
        <Checkbox
          checked={requireApprovalWrites}
          onChange={(e) => setRequireApprovalWrites(e.target.checked)}
          slotProps={{ input: { 'aria-label': 'Require approval for writes' } }}
        />
      </Paper>
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'minmax(0, 1fr) minmax(0, 2fr)' } }}>
        <TextField
          label="Max tool calls per session"
          type="number"
          size="small"
          value={maxText}
          onChange={(e) => setMaxText(e.target.value)}
          slotProps={{ htmlInput: { min: 1, max: 100 } }}
        />
        <TextField
          label="Deny kinds (comma-separated, e.g. execute_compute, sql_patch)"
          placeholder="e.g. execute_compute"
          size="small"
          value={denyText}
          onChange={(e) => setDenyText(e.target.value)}
        />
      </Box>
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }}>
        <Button variant="contained" size="small" onClick={() => void save()}>
          Save
        </Button>
        <Button variant="outlined" size="small" onClick={() => void run('policy_compile')}>
          Compile
        </Button>
        <Button variant="outlined" size="small" onClick={() => void run('policy_simulate_impact')}>
          Simulate impact
        </Button>
      </Box>
      <TextField
        label="Runtime output"
        multiline
        minRows={4}
        value={output}
        slotProps={{ input: { readOnly: true, sx: MONO } }}
        data-testid="policy-runtime-output"
      />
      <Typography variant="subtitle2">Saved policies ({props.policies.length})</Typography>
      {props.policies.length === 0 ? (
        <Box data-testid="saved-policies-empty">
          <Typography variant="body2">No policies yet</Typography>
          <Typography variant="body2" color="text.secondary">
            Configure and save a policy above to enforce guardrails on agent mutations.
          </Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gap: 1 }} data-testid="saved-policies">
          {props.policies.map((p) => (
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
      )}
    </Section>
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
