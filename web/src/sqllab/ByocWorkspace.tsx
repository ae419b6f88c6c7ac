// BYOC: Python and custom code run by the core's local Python runner, by a
// remote compute service, or by a customer executor with a local shadow run
// when that executor cannot be reached.
import { useCallback, useRef } from 'react';
import { Alert, Box, useTheme } from '@mui/material';
import { invoke } from '../lib/bridge';
import { CodeEditor } from '../editor/CodeEditor';
import {
  CUSTOMER_KINDS,
  pythonRunRequest,
  resultBindings,
  REMOTE_KINDS,
  type PythonRunResult,
} from './byocLogic';
import { Notebook, type NotebookHandle } from './Notebook';
import { readWork } from './workMemory';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import { RegistrationCard } from './RegistrationCard';
import { WORKSPACE_HEIGHT } from './sqlLabLogic';
import { ByocResults, ByocToolbar, DatasetsSidebar, RemoteStatusBar } from './ByocParts';
import { useByocForm } from './useByocForm';
import { useByocRun, useCatalogNames } from './useByocRun';

export { useByocForm, type ByocForm } from './useByocForm';

export function ByocWorkspace(props: {
  mountedTables: string[];
  onOpenConnect(): void;
  /** The dashboards' palette from the application preferences; the charts' default otherwise. */
  chartPalette?: string;
}) {
  const dark = useTheme().palette.mode === 'dark';
  const workspaceId = useOptionalWorkspaceId();
  const notebook = useRef<NotebookHandle | null>(null);
  const form = useByocForm();
  const { tab, source, target, setPythonText, setCustomText } = form;
  const runner = useByocRun();
  const { running, error, result } = runner;
  const catalog = useCatalogNames(runner.alive);

  const customer = CUSTOMER_KINDS.has(target.kind);
  const pythonExecutable = form.interpreter === 'custom' && form.interpreterPath.trim() ? form.interpreterPath.trim() : null;
  const code = tab === 'python' ? form.pythonText : form.customText;
  const showNotebook = tab === 'python' && source === 'inline';
  const viaNotebook = showNotebook && !REMOTE_KINDS.has(target.kind) && !customer;

  const lastResult = useCallback(() => readWork(workspaceId).result, [workspaceId]);
  const runLocal = async (script: string, timeoutMs: number): Promise<PythonRunResult> =>
    invoke<PythonRunResult>('execute_python_code', {
      request: pythonRunRequest(script, { timeoutMs, pythonExecutable, datasetRefs: props.mountedTables, bindings: resultBindings(lastResult()) }),
    });
  const run = () => runner.run({ code, source, remoteUri: form.remoteUri, target, bearer: form.bearer, viaNotebook, notebook, runLocal });

  const loadFile = (text: string) => (tab === 'python' ? setPythonText(text) : setCustomText(text));

  return (
    <Box data-testid="byoc" sx={{ display: 'flex', flexDirection: 'column', minHeight: WORKSPACE_HEIGHT, borderTop: 1, borderColor: 'divider' }}>
      <ByocToolbar form={form} onFile={loadFile} />
      {runner.remote && <RemoteStatusBar remote={runner.remote} />}
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <DatasetsSidebar mountedTables={props.mountedTables} catalog={catalog} />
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
          <ByocResults
            running={running}
            onRun={() => void run()}
            error={error}
            onDismissError={() => runner.setError(null)}
            result={result}
            viaNotebook={viaNotebook}
            onOpenConnect={props.onOpenConnect}
            chartPalette={props.chartPalette}
          />
        </Box>
      </Box>
    </Box>
  );
}
