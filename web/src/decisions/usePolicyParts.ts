// The state of the Policies tab's parts: the workspace LLM settings, the
// stored policy documents, and the builder that writes one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../lib/bridge';
import { useInspectorTelemetry } from '../lib/TelemetryProvider';
import { useCommand } from '../lib/useCommand';
import {
  buildPolicyDocument,
  DEFAULT_POLICY_ID,
  DEFAULT_POLICY_NAME,
  policyRows,
  runtimeOutput,
  settingsFields,
  type AgentPolicy,
  type WorkspaceLlmSettings,
} from './policiesLogic';

const POLICY_PAGE = 50;

async function readPolicies(): Promise<AgentPolicy[]> {
  return policyRows(await invoke<unknown>('list_agent_policies', { limit: POLICY_PAGE }));
}

export function useWorkspaceLlmSettings() {
  const saveCall = useCommand<void>();
  const { alive } = saveCall;
  const [adapterId, setAdapterId] = useState('inherit');
  const [accuracyMode, setAccuracyMode] = useState('balanced');
  const [offline, setOffline] = useState(false);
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

  const save = () =>
    saveCall.track(async (live) => {
      try {
        await invoke('upsert_workspace_llm_settings', { input: { adapterId, accuracyMode, offline } });
        await read();
      } catch (e) {
        if (live()) setError(errorText(e));
      }
    });

  return { adapterId, setAdapterId, accuracyMode, setAccuracyMode, offline, setOffline, saving: saveCall.pending, error, read, save };
}

// Both this part and the builder write policies; each change refreshes the
// workspace, whose new list makes this part read again, so the two lists agree.
export function useAgentPolicies(policies: AgentPolicy[], onRefresh: () => void) {
  const work = useCommand<void>();
  const { alive } = work;
  const telemetry = useInspectorTelemetry();
  const [list, setList] = useState<AgentPolicy[]>([]);
  const [load, setLoad] = useState<'idle' | 'loading' | 'ready' | 'error'>('idle');
  const [error, setError] = useState<string | null>(null);
  const [policyId, setPolicyId] = useState(DEFAULT_POLICY_ID);
  const [name, setName] = useState(DEFAULT_POLICY_NAME);
  const [policyJson, setPolicyJson] = useState('{}');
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
  useEffect(() => void reload(), [reload, policies]);

  const save = () =>
    work.track(async (live) => {
      telemetry.pushCommand({ command: 'upsert_agent_policy', summary: policyId, ok: true });
      try {
        await invoke('upsert_agent_policy', { input: { policyId, name, policyJson } });
        telemetry.pushTrace({ level: 'info', message: 'Agent policy saved', detail: policyId });
        await reload();
        onRefresh();
      } catch (e) {
        const text = errorText(e);
        telemetry.pushTrace({ level: 'error', message: 'Agent policy save failed', detail: text });
        if (live()) setError(text);
      }
    });

  const remove = () => {
    const id = policyId.trim();
    if (!id) return;
    void work.track(async (live) => {
      try {
        await invoke('delete_agent_policy', { policyId: id });
        telemetry.pushTrace({ level: 'info', message: 'Agent policy deleted', detail: policyId });
        await reload();
        onRefresh();
      } catch (e) {
        if (live()) setError(errorText(e));
      }
    });
  };

  const pick = (p: AgentPolicy) => {
    setPolicyId(p.policyId);
    setName(p.name);
    setPolicyJson(p.policyJson);
  };

  // Only the first read stands in for the part; later reads keep what is shown.
  const placeholder = !loadedOnce.current && load !== 'ready' && load !== 'error' && list.length === 0;
  return { placeholder, list, error, reload, policyId, setPolicyId, name, setName, policyJson, setPolicyJson, busy: work.pending, save, remove, pick };
}

export function usePolicyBuilder(onRefresh: () => void) {
  const saveCall = useCommand<void>();
  const runCall = useCommand<string>();
  const [policyId, setPolicyId] = useState(DEFAULT_POLICY_ID);
  const [name, setName] = useState(DEFAULT_POLICY_NAME);
  const [requireApprovalWrites, setRequireApprovalWrites] = useState(true);
  const [maxText, setMaxText] = useState('12');
  const [denyText, setDenyText] = useState('');

  const doc = () => buildPolicyDocument({ requireApprovalWrites, maxToolCallsText: maxText, denyKindsText: denyText });

  const save = () =>
    saveCall.track(async (live) => {
      await invoke('upsert_agent_policy', { input: { policyId, name, policyJson: doc() } });
      if (live()) onRefresh();
    });

  // A failed compile or simulation keeps the last output: the field shows answers, not errors.
  const run = (command: 'policy_compile' | 'policy_simulate_impact') => {
    const input = command === 'policy_compile' ? { policySourceJson: doc() } : { policySourceJson: doc(), limit: 200 };
    return runCall.track(async () => {
      try {
        return runtimeOutput(await invoke<unknown>(command, { input }));
      } catch (e) {
        console.warn(`[decisions] ${command} failed:`, errorText(e));
        throw e;
      }
    });
  };

  return {
    policyId,
    setPolicyId,
    name,
    setName,
    requireApprovalWrites,
    setRequireApprovalWrites,
    maxText,
    setMaxText,
    denyText,
    setDenyText,
    output: runCall.value ?? '',
    saveError: saveCall.error,
    save,
    run,
  };
}
