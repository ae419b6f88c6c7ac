import { useRef, useState } from 'react';
import {
  Accordion,
  AccordionDetails,
  AccordionSummary,
  Box,
  Button,
  Chip,
  MenuItem,
  TextField,
  ToggleButton,
  ToggleButtonGroup,
  Typography,
} from '@mui/material';
import { ResultChart } from '../charts';
import { ErrorExplainer } from '../components/ErrorExplainer';
import { ResultGrid } from '../grid';
import { ComputePicker } from './ComputePicker';
import { CUSTOMER_KINDS, OPEN_CONNECT_PATTERN, toCsv, type PythonRunResult } from './byocLogic';
import { downloadBlob } from './Notebook';
import type { CodeSource, RemoteStatus } from './useByocRun';
import type { ByocForm } from './useByocForm';

/** What to run and where: code kind, its source, the interpreter and the compute target. */
export function ByocToolbar(props: {
  form: ByocForm;
  /** The text of a picked local file, for the code kind in view. */
  onFile(text: string): void;
}) {
  const { tab, setTab, source, setSource, remoteUri, setRemoteUri, interpreter, setInterpreter, interpreterPath, setInterpreterPath, bearer, setBearer, target } = props.form;
  const [fileName, setFileName] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const customer = CUSTOMER_KINDS.has(target.kind);
  const loadFile = async (file: File | undefined) => {
    if (!file) return;
    const text = await file.text();
    props.onFile(text);
    setFileName(file.name);
    setSource('local_file');
  };
  return (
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
      <ComputePicker target={target} onChange={props.form.changeTarget} />
    </Box>
  );
}

export function RemoteStatusBar({ remote }: { remote: RemoteStatus }) {
  return (
    <Box data-testid="byoc-remote-status" sx={{ px: 1.5, py: 0.5, fontSize: 13, borderBottom: 1, borderColor: 'divider', display: 'flex', gap: 2 }}>
      <span>Job {remote.job_id}</span>
      <span>{remote.state}</span>
      {remote.log_uri && <span>{remote.log_uri}</span>}
      {remote.error && <Box component="span" sx={{ color: 'error.main' }}>failed: {remote.error}</Box>}
    </Box>
  );
}

/** The mounted tables and catalog datasets beside the editor; it folds to a strip. */
export function DatasetsSidebar(props: { mountedTables: string[]; catalog: Array<{ name: string; layer: string }> }) {
  const { catalog } = props;
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  return (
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
  );
}

type ResultTable = PythonRunResult['tables'][number];

/** The Run button with the result's actions: export, row count and the chart's toggle. */
function RunBar(props: { running: boolean; onRun(): void; result: PythonRunResult | null; table: ResultTable | undefined; rowCount: number; onToggleChart(): void }) {
  const { running, result, table, rowCount } = props;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
      <Button variant="contained" size="small" onClick={props.onRun} disabled={running} data-testid="byoc-run">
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
          <Button size="small" onClick={props.onToggleChart}>
            Toggle chart
          </Button>
        </>
      )}
    </Box>
  );
}

/** The Run bar, then the results: error, output, grid and chart. */
export function ByocResults(props: {
  running: boolean;
  onRun(): void;
  error: string | null;
  onDismissError(): void;
  result: PythonRunResult | null;
  viaNotebook: boolean;
  onOpenConnect(): void;
  chartPalette?: string;
}) {
  const { running, error, result } = props;
  const [chartOn, setChartOn] = useState(true);
  const table = result?.tables?.[0];
  const rowCount = table ? (typeof table.row_count === 'number' ? table.row_count : table.rows.length) : 0;
  const nothing = !error && !result;
  return (
    <>
      <RunBar running={running} onRun={props.onRun} result={result} table={table} rowCount={rowCount} onToggleChart={() => setChartOn((c) => !c)} />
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
                onDismiss={props.onDismissError}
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
              {props.viaNotebook
                ? "Run runs the notebook's cells; each cell shows its output under it."
                : 'Write a query and click Run'}
            </Typography>
          )}
        </AccordionDetails>
      </Accordion>
    </>
  );
}
