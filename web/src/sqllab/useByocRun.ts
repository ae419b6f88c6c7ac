import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import {
  CUSTOMER_KINDS,
  executorUrls,
  remoteJobEnded,
  REMOTE_KINDS,
  shadowPrefix,
  SHADOW_WARNING,
  type ComputeTarget,
  type PythonRunResult,
} from './byocLogic';
import type { NotebookHandle } from './Notebook';

export type CodeSource = 'inline' | 'local_file' | 'remote_uri';

export interface RemoteStatus {
  job_id: string;
  state: string;
  log_uri?: string | null;
  error?: string | null;
}

const REMOTE_POLL_MS = 3000;

function remoteState(answer: unknown): RemoteStatus | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  const state = typeof a.state === 'string' ? a.state : typeof a.status === 'string' ? a.status : null;
  if (!state) return null;
  return {
    job_id: String(a.job_id ?? a.jobId ?? ''),
    state,
    log_uri: typeof a.log_uri === 'string' ? a.log_uri : null,
    error: typeof a.error === 'string' ? a.error : null,
  };
}

/** Submits a script to the remote compute service the target names; answers the job id and how to poll it. */
async function submitRemote(target: ComputeTarget, script: string, scriptUri: string | null): Promise<{ jobId: string; poll: () => Promise<unknown> }> {
  const cfg = target.config;
  switch (target.kind) {
    case 'glue': {
      const jobName = cfg.jobName || 'korvu-python-job';
      const region = cfg.region || 'us-east-1';
      const jobId = String(await invoke('submit_glue_job', { script, scriptUri, jobName, region, roleArn: cfg.roleArn ?? '' }));
      return { jobId, poll: () => invoke('poll_glue_job', { runId: jobId, jobName, region }) };
    }
    case 'emr': {
      const region = cfg.region || 'us-east-1';
      const jobId = String(await invoke('submit_emr_job', { script, scriptUri, appId: cfg.appId ?? '', region, roleArn: cfg.roleArn ?? '' }));
      return { jobId, poll: () => invoke('poll_emr_job', { jobRunId: jobId, appId: cfg.appId ?? '', region }) };
    }
    case 'dataproc': {
      const region = cfg.region || 'us-central1';
      // The page holds a service-account key, not an access token; the key is
      // never sent where a token is expected, so the core answers for itself.
      const jobId = String(
        await invoke('submit_dataproc_job', { script, scriptUri, project: cfg.project ?? '', region, cluster: cfg.cluster ?? '', gcpAccessToken: null }),
      );
      return { jobId, poll: () => invoke('poll_dataproc_job', { jobId, project: cfg.project ?? '', region, gcpAccessToken: null }) };
    }
    default:
      throw new Error(`Unknown remote compute target: ${target.kind}`);
  }
}

/** A remote job and its polling, which stops with the job, a newer job or the view. */
export function useRemoteJob() {
  const [remote, setRemote] = useState<RemoteStatus | null>(null);
  const pollTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const jobSeq = useRef(0);
  // A job's polls and the run that started it outlive any one call: they share the view's life.
  const { alive } = useCommand();

  const stopPolling = useCallback(() => {
    if (pollTimer.current) clearInterval(pollTimer.current);
    pollTimer.current = null;
  }, []);
  useEffect(() => {
    return () => {
      jobSeq.current += 1;
      stopPolling();
    };
  }, [stopPolling]);

  const startRemote = async (target: ComputeTarget, script: string, scriptUri: string | null, onEnded: () => void) => {
    const { jobId, poll } = await submitRemote(target, script, scriptUri);
    stopPolling();
    // Answers of an earlier job's poll still under way are dropped, and a tick
    // waits for the previous poll to answer instead of piling up requests.
    const job = ++jobSeq.current;
    let inFlight = false;
    const current = () => alive.current && job === jobSeq.current;
    setRemote({ job_id: jobId, state: 'RUNNING' });
    pollTimer.current = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      poll().finally(() => {
        inFlight = false;
      }).then(
        (answer) => {
          if (!current()) return;
          const s = remoteState(answer) ?? { job_id: jobId, state: String(answer) };
          setRemote(s);
          if (remoteJobEnded(s.state)) {
            stopPolling();
            onEnded();
          }
        },
        (e) => {
          if (!current()) return;
          setRemote({ job_id: jobId, state: 'FAILED', error: errorText(e) });
          stopPolling();
          onEnded();
        },
      );
    }, REMOTE_POLL_MS);
  };
  return { remote, alive, startRemote };
}

/** The catalog's dataset names for the side list; a failed read leaves it empty. */
export function useCatalogNames(alive: { readonly current: boolean }) {
  const [catalog, setCatalog] = useState<Array<{ name: string; layer: string }>>([]);
  useEffect(() => {
    invoke<unknown>('list_catalog_datasets', { limit: 200, layer: null }).then(
      (list) =>
        alive.current &&
        setCatalog(
          (Array.isArray(list) ? list : [])
            .map((d) => ({ name: String((d as { name?: unknown })?.name ?? ''), layer: String((d as { layer?: unknown })?.layer ?? '') }))
            .filter((d) => d.name),
        ),
      (e) => console.warn('[byoc] list_catalog_datasets failed:', errorText(e)),
    );
  }, []);
  return catalog;
}

export interface RunSetup {
  code: string;
  source: CodeSource;
  remoteUri: string;
  target: ComputeTarget;
  bearer: string;
  /** Under the notebook, Run runs the notebook's cells: their outputs show in each cell. */
  viaNotebook: boolean;
  notebook: MutableRefObject<NotebookHandle | null>;
  runLocal(script: string, timeoutMs: number): Promise<PythonRunResult>;
}

type Outcome = { result?: PythonRunResult; error?: string };

/**
 * A customer executor answers the run itself (at once or as a job it started);
 * null when it could not be reached, so the run falls back to a local shadow.
 */
async function runOnExecutor(s: RunSetup, endpoint: string): Promise<Outcome | null> {
  const { baseUrl, submitUrl } = executorUrls(endpoint);
  try {
    const answer = await invoke<Record<string, unknown>>('submit_customer_executor_run', {
      input: {
        baseUrl,
        submitUrl,
        kind: s.target.kind,
        inlineCode: s.code,
        scriptUri: null,
        bearerToken: s.bearer.trim() || null,
        timeoutSecs: 120,
      },
    });
    const warnings = Array.isArray(answer?.warnings) ? answer.warnings.map(String) : [];
    if (answer?.mode === 'sync') {
      const result = { stdout: String(answer.stdout ?? ''), stderr: String(answer.stderr ?? ''), artifacts: [], tables: [], warnings };
      return answer.ok === false ? { result, error: String(answer.stderr ?? '') || 'Customer executor returned ok=false.' } : { result };
    }
    if (answer?.mode === 'async') {
      const stdout = `Remote customer job submitted.\n${warnings.join('\n')}\njob_id=${String(answer.jobId ?? answer.job_id ?? '')}`;
      return { result: { stdout, stderr: '', artifacts: [], tables: [], warnings } };
    }
    console.warn('[byoc] customer executor submit failed; falling back to local shadow', answer?.mode);
  } catch (e) {
    console.warn('[byoc] customer executor submit failed; falling back to local shadow', errorText(e));
  }
  return null;
}

/** Run: the notebook's cells, a remote job, a customer executor (or its local shadow) or the local runner. */
export function useByocRun() {
  const job = useRemoteJob();
  const { alive } = job;
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<PythonRunResult | null>(null);
  const fail = (text: string) => {
    setError(text);
    setRunning(false);
  };

  const run = async (s: RunSetup) => {
    if (running) return;
    const customer = CUSTOMER_KINDS.has(s.target.kind);
    setRunning(true);
    setError(null);
    setResult(null);
    if (s.viaNotebook) {
      try {
        await s.notebook.current?.runAll();
      } finally {
        if (alive.current) setRunning(false);
      }
      return;
    }
    const uri = s.remoteUri.trim();
    if (s.source === 'remote_uri' && !uri) return fail('Provide a script URI before running.');
    if (REMOTE_KINDS.has(s.target.kind)) {
      try {
        await job.startRemote(s.target, s.code, s.source === 'remote_uri' ? uri : null, () => setRunning(false));
      } catch (e) {
        if (alive.current) fail(errorText(e));
      }
      return;
    }
    if (s.source === 'remote_uri') return fail('Remote URI source requires a remote compute target (Glue, EMR, or Dataproc).');
    const endpoint = (s.target.config.endpoint ?? '').trim();
    if (customer && endpoint) {
      const outcome = await runOnExecutor(s, endpoint);
      if (outcome) {
        if (!alive.current) return;
        setResult(outcome.result ?? null);
        if (outcome.error) setError(outcome.error);
        setRunning(false);
        return;
      }
    }
    try {
      const answer = await s.runLocal(s.code, 15000);
      if (!alive.current) return;
      if (customer) {
        setResult({
          ...answer,
          stdout: shadowPrefix(s.target.kind, endpoint, null) + (answer.stdout ?? ''),
          warnings: [...(answer.warnings ?? []), SHADOW_WARNING],
        });
      } else setResult(answer);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setRunning(false);
    }
  };
  return { ...job, running, error, setError, result, run };
}
