// BYOC: Python and custom code run by the core's local Python runner, by a
// remote compute service, or by a customer executor with a local shadow run
// when that executor cannot be reached.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  Accordion,
  AccordionDetails,
  AccordionSummary,
  Alert,
  Box,
  Button,
  Chip,
  MenuItem,
  TextField,
  ToggleButton,
  ToggleButtonGroup,
  Typography,
  useTheme,
} from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { ResultChart } from '../charts';
import { ErrorExplainer } from '../components/ErrorExplainer';
import { CodeEditor } from '../editor/CodeEditor';
import { ComputePicker } from './ComputePicker';
import {
  CUSTOMER_KINDS,
  DEFAULT_CELL_CODE,
  executorUrls,
  OPEN_CONNECT_PATTERN,
  pythonRunRequest,
  readComputeTarget,
  resultBindings,
  remoteJobEnded,
  REMOTE_KINDS,
  shadowPrefix,
  SHADOW_WARNING,
  toCsv,
  writeComputeTarget,
  type ComputeTarget,
  type PythonRunResult,
} from './byocLogic';
import { downloadBlob, Notebook, type NotebookHandle } from './Notebook';
import { readWork } from './workMemory';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import { RegistrationCard } from './RegistrationCard';
import { ResultGrid } from '../grid';
import { WORKSPACE_HEIGHT } from './sqlLabLogic';
import { useAlive } from '../lib/useAlive';

type CodeSource = 'inline' | 'local_file' | 'remote_uri';

interface RemoteStatus {
  job_id: string;
  state: string;
  log_uri?: string | null;
  error?: string | null;
}

const REMOTE_POLL_MS = 3000;

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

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

export function ByocWorkspace(props: {
  mountedTables: string[];
  onOpenConnect(): void;
  /** The dashboards' palette from the application preferences; the charts' default otherwise. */
  chartPalette?: string;
}) {
  const dark = useTheme().palette.mode === 'dark';
  const workspaceId = useOptionalWorkspaceId();
  const notebook = useRef<NotebookHandle | null>(null);
  const [tab, setTab] = useState<'python' | 'custom'>('python');
  const [source, setSource] = useState<CodeSource>('inline');
  const [pythonText, setPythonText] = useState(DEFAULT_CELL_CODE);
  const [customText, setCustomText] = useState('# Custom code\n');
  const [remoteUri, setRemoteUri] = useState('');
  const [fileName, setFileName] = useState<string | null>(null);
  const [interpreter, setInterpreter] = useState<'system' | 'custom'>('system');
  const [interpreterPath, setInterpreterPath] = useState('');
  // Typed for one run; never stored.
  const [bearer, setBearer] = useState('');
  const [target, setTarget] = useState<ComputeTarget>(() => readComputeTarget(safeStorage()));
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<PythonRunResult | null>(null);
  const [remote, setRemote] = useState<RemoteStatus | null>(null);
  const [chartOn, setChartOn] = useState(true);
  const [catalog, setCatalog] = useState<Array<{ name: string; layer: string }>>([]);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const pollTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const jobSeq = useRef(0);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const alive = useAlive();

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

  const changeTarget = (t: ComputeTarget) => {
    setTarget(t);
    writeComputeTarget(safeStorage(), t);
  };

  const customer = CUSTOMER_KINDS.has(target.kind);
  const pythonExecutable = interpreter === 'custom' && interpreterPath.trim() ? interpreterPath.trim() : null;
  const code = tab === 'python' ? pythonText : customText;

  const startRemote = async (script: string) => {
    const scriptUri = source === 'remote_uri' ? remoteUri.trim() : null;
    const cfg = target.config;
    let jobId: string;
    let poll: () => Promise<unknown>;
    switch (target.kind) {
      case 'glue': {
        const jobName = cfg.jobName || 'korvu-python-job';
        const region = cfg.region || 'us-east-1';
        jobId = String(await invoke('submit_glue_job', { script, scriptUri, jobName, region, roleArn: cfg.roleArn ?? '' }));
        poll = () => invoke('poll_glue_job', { runId: jobId, jobName, region });
        break;
      }
      case 'emr': {
        const region = cfg.region || 'us-east-1';
        jobId = String(await invoke('submit_emr_job', { script, scriptUri, appId: cfg.appId ?? '', region, roleArn: cfg.roleArn ?? '' }));
        poll = () => invoke('poll_emr_job', { jobRunId: jobId, appId: cfg.appId ?? '', region });
        break;
      }
      case 'dataproc': {
        const region = cfg.region || 'us-central1';
        // The page holds a service-account key, not an access token; the key is
        // never sent where a token is expected, so the core answers for itself.
        jobId = String(
          await invoke('submit_dataproc_job', { script, scriptUri, project: cfg.project ?? '', region, cluster: cfg.cluster ?? '', gcpAccessToken: null }),
        );
        poll = () => invoke('poll_dataproc_job', { jobId, project: cfg.project ?? '', region, gcpAccessToken: null });
        break;
      }
      default:
        throw new Error(`Unknown remote compute target: ${target.kind}`);
    }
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
            setRunning(false);
          }
        },
        (e) => {
          if (!current()) return;
          setRemote({ job_id: jobId, state: 'FAILED', error: errorText(e) });
          stopPolling();
          setRunning(false);
        },
      );
    }, REMOTE_POLL_MS);
  };

  const lastResult = useCallback(() => readWork(workspaceId).result, [workspaceId]);
  const runLocal = async (script: string, timeoutMs: number): Promise<PythonRunResult> =>
    invoke<PythonRunResult>('execute_python_code', {
      request: pythonRunRequest(script, { timeoutMs, pythonExecutable, datasetRefs: props.mountedTables, bindings: resultBindings(lastResult()) }),
    });

  const run = async () => {
    if (running) return;
    // Under the notebook, Run runs the notebook's cells: their outputs show in each cell.
    if (showNotebook && !REMOTE_KINDS.has(target.kind) && !customer) {
      setRunning(true);
      setError(null);
      setResult(null);
      try {
        await notebook.current?.runAll();
      } finally {
        if (alive.current) setRunning(false);
      }
      return;
    }
    setRunning(true);
    setError(null);
    setResult(null);
    const uri = remoteUri.trim();
    if (source === 'remote_uri' && !uri) {
      setError('Provide a script URI before running.');
      setRunning(false);
      return;
    }
    if (REMOTE_KINDS.has(target.kind)) {
      try {
        await startRemote(code);
      } catch (e) {
        if (alive.current) {
          setError(errorText(e));
          setRunning(false);
        }
      }
      return;
    }
    if (source === 'remote_uri') {
      setError('Remote URI source requires a remote compute target (Glue, EMR, or Dataproc).');
      setRunning(false);
      return;
    }
    const endpoint = (target.config.endpoint ?? '').trim();
    if (customer && endpoint) {
      const { baseUrl, submitUrl } = executorUrls(endpoint);
      try {
        const answer = await invoke<Record<string, unknown>>('submit_customer_executor_run', {
          input: {
            baseUrl,
            submitUrl,
            kind: target.kind,
            inlineCode: code,
            scriptUri: null,
            bearerToken: bearer.trim() || null,
            timeoutSecs: 120,
          },
        });
        const warnings = Array.isArray(answer?.warnings) ? answer.warnings.map(String) : [];
        if (answer?.mode === 'sync') {
          if (!alive.current) return;
          setResult({ stdout: String(answer.stdout ?? ''), stderr: String(answer.stderr ?? ''), artifacts: [], tables: [], warnings });
          if (answer.ok === false) setError(String(answer.stderr ?? '') || 'Customer executor returned ok=false.');
          setRunning(false);
          return;
        }
        if (answer?.mode === 'async') {
          if (!alive.current) return;
          const stdout = `Remote customer job submitted.\n${warnings.join('\n')}\njob_id=${String(answer.jobId ?? answer.job_id ?? '')}`;
          setResult({ stdout, stderr: '', artifacts: [], tables: [], warnings });
          setRunning(false);
          return;
        }
        console.warn('[byoc] customer executor submit failed; falling back to local shadow', answer?.mode);
      } catch (e) {
        console.warn('[byoc] customer executor submit failed; falling back to local shadow', errorText(e));
      }
    }
    try {
      const answer = await runLocal(code, 15000);
      if (!alive.current) return;
      if (customer) {
        setResult({
          ...answer,
          stdout: shadowPrefix(target.kind, endpoint, null) + (answer.stdout ?? ''),
          warnings: [...(answer.warnings ?? []), SHADOW_WARNING],
        });
      } else setResult(answer);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setRunning(false);
    }
  };

  const loadFile = async (file: File | undefined) => {
    if (!file) return;
    const text = await file.text();
    if (tab === 'python') setPythonText(text);
    else setCustomText(text);
    setFileName(file.name);
    setSource('local_file');
  };

  const table = result?.tables?.[0];
  const rowCount = table ? (typeof table.row_count === 'number' ? table.row_count : table.rows.length) : 0;
  const nothing = !error && !result;
  const showNotebook = tab === 'python' && source === 'inline';

  return (
    <Box data-testid="byoc" sx={{ display: 'flex', flexDirection: 'column', minHeight: WORKSPACE_HEIGHT, borderTop: 1, borderColor: 'divider' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 1.5, py: 1, flexWrap: 'wrap', borderBottom: 1, borderColor: 'divider' }}>
        <ToggleButtonGroup size="small" exclusive value={tab} onChange={(_, v) => v && setTab(v)} aria-label="Code kind">
          <ToggleButton value="python">Python</ToggleButton>
          <ToggleButton value="custom">Custom</ToggleButton>
        </ToggleButtonGroup>
        <TextField select size="small" label="Code source" value={source} onChange={(e) => setSource(e.target.value as CodeSource)} sx={{ minWidth: 150 }}>
          <MenuItem value="inline">Inline editor</MenuItem>
          <MenuItem value="local_file">Local file</MenuItem>
          <MenuItem value="remote_uri">Remote URI</MenuItem>
        </TextField>
        {source === 'local_file' && (
          <>
            <Button size="small" variant="outlined" onClick={() => fileInput.current?.click()}>
              Select file
            </Button>
            {fileName && <Chip size="small" label={fileName} />}
            <input
              ref={fileInput}
              type="file"
              accept=".py,.txt"
              hidden
              onChange={(e) => {
                void loadFile(e.target.files?.[0]);
                e.target.value = '';
              }}
            />
          </>
        )}
        {source === 'remote_uri' && (
          <TextField size="small" placeholder="s3:// gs:// hdfs:// file://" value={remoteUri} onChange={(e) => setRemoteUri(e.target.value)} slotProps={{ htmlInput: { 'aria-label': 'Script URI' } }} />
        )}
        {(target.kind === 'local' || customer) && (
          <>
            <TextField select size="small" label="Interpreter" value={interpreter} onChange={(e) => setInterpreter(e.target.value as 'system' | 'custom')} sx={{ minWidth: 140 }}>
              <MenuItem value="system">System Python</MenuItem>
              <MenuItem value="custom">Custom path</MenuItem>
            </TextField>
            {interpreter === 'custom' && (
              <TextField size="small" placeholder="/path/to/python" value={interpreterPath} onChange={(e) => setInterpreterPath(e.target.value)} slotProps={{ htmlInput: { 'aria-label': 'Interpreter path' } }} />
            )}
          </>
        )}
        {customer && (
          <TextField size="small" type="password" label="Executor Bearer" placeholder="Optional" value={bearer} onChange={(e) => setBearer(e.target.value)} autoComplete="off" />
        )}
        <Typography variant="body2">Compute:</Typography>
        <ComputePicker target={target} onChange={changeTarget} />
      </Box>

      {remote && (
        <Box data-testid="byoc-remote-status" sx={{ px: 1.5, py: 0.5, fontSize: 13, borderBottom: 1, borderColor: 'divider', display: 'flex', gap: 2 }}>
          <span>Job {remote.job_id}</span>
          <span>{remote.state}</span>
          {remote.log_uri && <span>{remote.log_uri}</span>}
          {remote.error && <Box component="span" sx={{ color: 'error.main' }}>failed: {remote.error}</Box>}
        </Box>
      )}

      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <Box data-testid="byoc-datasets" sx={{ width: sidebarOpen ? 200 : 32, flexShrink: 0, borderRight: 1, borderColor: 'divider', overflow: 'hidden', p: sidebarOpen ? 1 : 0 }}>
          <Box sx={{ display: 'flex', alignItems: 'center' }}>
            {sidebarOpen && (
              <Typography variant="overline" sx={{ flex: 1 }}>
                Datasets
              </Typography>
            )}
            <Button size="small" sx={{ minWidth: 28 }} aria-label={sidebarOpen ? 'Collapse datasets' : 'Expand datasets'} onClick={() => setSidebarOpen((o) => !o)}>
              {sidebarOpen ? '‹' : '›'}
            </Button>
          </Box>
          {sidebarOpen && (
            <>
              {props.mountedTables.length === 0 && catalog.length === 0 && (
                <Typography variant="body2" color="text.secondary">
                  Connect a data source to see tables here.
                </Typography>
              )}
              {props.mountedTables.length > 0 && <Typography variant="caption">Mounted tables</Typography>}
              {props.mountedTables.map((t) => (
                <Box
                  key={`m-${t}`}
                  onClick={() => setSelected(`m-${t}`)}
                  sx={{ fontFamily: 'monospace', fontSize: 12, px: 0.5, cursor: 'pointer', borderRadius: 1, bgcolor: selected === `m-${t}` ? 'action.selected' : undefined }}
                >
                  {t}
                </Box>
              ))}
              {catalog.length > 0 && <Typography variant="caption">Catalog</Typography>}
              {catalog.map((d) => (
                <Box
                  key={`c-${d.name}-${d.layer}`}
                  onClick={() => setSelected(`c-${d.name}`)}
                  sx={{ fontSize: 12, px: 0.5, cursor: 'pointer', borderRadius: 1, bgcolor: selected === `c-${d.name}` ? 'action.selected' : undefined }}
                >
                  {d.name}{' '}
                  <Typography component="span" variant="caption" color="text.secondary">
                    {d.layer}
                  </Typography>
                </Box>
              ))}
            </>
          )}
        </Box>

        <Box sx={{ flex: 1, minWidth: 0, p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.5, overflowY: 'auto' }}>
          <RegistrationCard />
          {/* The notebook stays mounted while another source or tab is shown, so its unsaved cells survive the switch. */}
          <Box sx={{ display: showNotebook ? 'block' : 'none' }}>
            <Notebook datasetRefs={props.mountedTables} pythonExecutable={pythonExecutable} dark={dark} inputResult={lastResult} handle={notebook} />
          </Box>
          {source === 'remote_uri' ? (
            <Alert severity="info">This job will run directly from the provided URI on the selected remote compute target.</Alert>
          ) : showNotebook ? null : (
            <CodeEditor
              value={code}
              onChange={tab === 'python' ? setPythonText : setCustomText}
              language="python"
              dark={dark}
              height={320}
              onRun={() => void run()}
              testId="byoc-editor"
              ariaLabel={tab === 'python' ? 'Python script' : 'Custom code'}
            />
          )}

          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <Button variant="contained" size="small" onClick={() => void run()} disabled={running} data-testid="byoc-run">
              {running ? 'Running…' : 'Run'}
            </Button>
            {result && (
              <>
                <Button
                  size="small"
                  variant="outlined"
                  disabled={!table}
                  onClick={() => table && downloadBlob(`query-${Date.now()}.csv`, new Blob([toCsv(table.columns, table.rows)], { type: 'text/csv' }))}
                >
                  Export CSV
                </Button>
                {table && <Chip size="small" label={`${rowCount} rows`} />}
                <Button size="small" onClick={() => setChartOn((c) => !c)}>
                  Toggle chart
                </Button>
              </>
            )}
          </Box>

          <Accordion defaultExpanded disableGutters data-testid="byoc-results">
            <AccordionSummary>
              <Box>
                <Typography variant="subtitle2">Results</Typography>
                <Typography variant="caption" color="text.secondary">
                  Grid, chart, stdout, and execution feedback
                </Typography>
              </Box>
            </AccordionSummary>
            <AccordionDetails sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
              {error && (
                <Box data-testid="byoc-error">
                  <ErrorExplainer
                    error={error}
                    onDismiss={() => setError(null)}
                    action={OPEN_CONNECT_PATTERN.test(error) ? { label: 'Open Connect', onClick: props.onOpenConnect } : undefined}
                  />
                </Box>
              )}
              {result?.stdout && (
                <Box component="pre" data-testid="byoc-stdout" sx={{ m: 0, fontSize: 12, whiteSpace: 'pre-wrap', maxHeight: 240, overflow: 'auto' }}>
                  {result.stdout}
                </Box>
              )}
              {result?.stderr && (
                <Box component="pre" sx={{ m: 0, fontSize: 12, whiteSpace: 'pre-wrap', color: 'warning.main' }}>
                  {result.stderr}
                </Box>
              )}
              {table && (
                <ResultGrid result={table} maxHeight={360} testId="byoc-grid" />
              )}
              {table && chartOn && (
                <Box data-testid="byoc-chart">
                  <ResultChart result={{ columns: table.columns, rows: table.rows, row_count: rowCount }} chartType="bar" height={220} palette={props.chartPalette} />
                </Box>
              )}
              {nothing && (
                <Typography variant="body2" color="text.secondary">
                  {showNotebook && !REMOTE_KINDS.has(target.kind) && !customer
                    ? "Run runs the notebook's cells; each cell shows its output under it."
                    : 'Write a query and click Run'}
                </Typography>
              )}
            </AccordionDetails>
          </Accordion>
        </Box>
      </Box>
    </Box>
  );
}
