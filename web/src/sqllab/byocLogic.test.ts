import { describe, expect, it } from 'vitest';
import {
  BINDING_ROW_LIMIT,
  pythonRunRequest,
  resultBindings,
  cellsFromJson,
  cellsToJson,
  checkSchemas,
  COMPUTE_STORAGE_KEY,
  convertCell,
  customerConfig,
  defaultCell,
  deleteCell,
  draftFromValue,
  EMPTY_DRAFT,
  executorUrls,
  filterCells,
  focusAfterChange,
  moveCell,
  newCell,
  newCellId,
  readComputeTarget,
  remoteJobEnded,
  rowDeltaChip,
  shadowPrefix,
  startCellRun,
  toCsv,
  writeComputeTarget,
  type NotebookCell,
  type PythonRunResult,
} from './byocLogic';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) };
}

describe('compute target storage', () => {
  it('never writes secret members, whatever the configuration holds', () => {
    const s = memoryStorage();
    writeComputeTarget(s, {
      kind: 'dataproc',
      label: 'GCP Dataproc',
      config: { project: 'p1', region: 'us-central1', cluster: 'c1', saKeyJson: '{"private_key":"canary-key"}', bearerToken: 'canary-bearer' },
    });
    const raw = s.data.get(COMPUTE_STORAGE_KEY)!;
    expect(raw).not.toMatch(/canary/);
    expect(JSON.parse(raw)).toEqual({ kind: 'dataproc', label: 'GCP Dataproc', config: { project: 'p1', region: 'us-central1', cluster: 'c1' } });
    expect(readComputeTarget(s)).toEqual({ kind: 'dataproc', label: 'GCP Dataproc', config: { project: 'p1', region: 'us-central1', cluster: 'c1' } });
  });

  it('drops a secret found in an older stored value when reading', () => {
    const s = memoryStorage({ [COMPUTE_STORAGE_KEY]: JSON.stringify({ kind: 'dataproc', config: { project: 'p', saKeyJson: 'old' } }) });
    expect(readComputeTarget(s).config).toEqual({ project: 'p' });
  });

  it.each([
    ['nothing stored', {}],
    ['a kind not offered for Python', { [COMPUTE_STORAGE_KEY]: JSON.stringify({ kind: 'customer_sql_warehouse', config: {} }) }],
    ['an unknown kind', { [COMPUTE_STORAGE_KEY]: JSON.stringify({ kind: 'mainframe' }) }],
    ['unreadable JSON', { [COMPUTE_STORAGE_KEY]: '{oops' }],
  ])('falls back to Local Python with %s', (_, initial) => {
    expect(readComputeTarget(memoryStorage(initial)).kind).toBe('local');
  });

  it('ignores storage that throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(readComputeTarget(broken).kind).toBe('local');
    expect(() => writeComputeTarget(broken, { kind: 'local', label: 'Local Python', config: {} })).not.toThrow();
  });
});

describe('notebook cells', () => {
  it('makes distinct ids within one millisecond', () => {
    const a = newCellId(1_700_000_000_000);
    const b = newCellId(1_700_000_000_000);
    expect(a).toMatch(/^cell-[0-9a-z]+-\d+$/);
    expect(a.startsWith(`cell-${(1_700_000_000_000).toString(36)}-`)).toBe(true);
    expect(a).not.toBe(b);
  });

  it('deleting the only cell leaves a fresh default cell with a new id', () => {
    const only = defaultCell();
    const after = deleteCell([only], only.id);
    expect(after).toHaveLength(1);
    expect(after[0].code).toBe(only.code);
    expect(after[0].id).not.toBe(only.id);
  });

  it('round-trips the stored form without results', () => {
    const cells: NotebookCell[] = [
      { ...newCell('code', 'print(1)'), tags: ['etl'], result: { stdout: '1', stderr: '', artifacts: [], tables: [], warnings: [] } },
      { ...newCell('markdown', '# Title'), collapsed: true },
    ];
    const stored = JSON.parse(cellsToJson(cells));
    expect(Object.keys(stored[0])).toEqual(['id', 'type', 'code', 'collapsed', 'editing', 'tags']);
    const back = cellsFromJson(cellsToJson(cells));
    expect(back.map((c) => [c.id, c.type, c.code, c.collapsed, c.editing, c.tags])).toEqual([
      [cells[0].id, 'code', 'print(1)', false, true, ['etl']],
      [cells[1].id, 'markdown', '# Title', true, false, []],
    ]);
    expect(back[0].result).toBeUndefined();
  });

  it('restores cells without ids and odd members, and an empty list as the default cell', () => {
    const back = cellsFromJson(JSON.stringify([{ type: 'weird', code: 3, tags: ['a', 1] }]), () => 0.5);
    expect(back[0].id).toMatch(/^cell-restored-[0-9a-z]+$/);
    expect(back[0]).toMatchObject({ type: 'code', code: '', tags: ['a'], editing: true });
    for (const empty of ['[]', '', 'not json', null]) {
      const cells = cellsFromJson(empty);
      expect(cells).toHaveLength(1);
      expect(cells[0].code).toContain('print("Rows:", len(input_rows))');
    }
  });

  it('moves the focus to the first cell when the focused one goes away', () => {
    const [a, b] = [newCell('code', 'a'), newCell('markdown', 'b')];
    expect(focusAfterChange([a, b], b.id)).toBe(b.id);
    expect(focusAfterChange([a, b], null)).toBeNull();
    // Deleting the focused cell, or replacing all cells (restart, new, open).
    expect(focusAfterChange([a], b.id)).toBe(a.id);
    const fresh = [defaultCell()];
    expect(focusAfterChange(fresh, a.id)).toBe(fresh[0].id);
  });

  it('filters on code and tags, ignoring case', () => {
    const a = { ...newCell('code', 'SELECT revenue'), tags: [] };
    const b = { ...newCell('code', 'print()'), tags: ['Revenue-check'] };
    const c = newCell('markdown', 'notes');
    expect(filterCells([a, b, c], 'REVENUE').map((x) => x.id)).toEqual([a.id, b.id]);
    expect(filterCells([a, b, c], '  ')).toHaveLength(3);
  });

  it('moves within bounds and converts to markdown dropping output', () => {
    const [a, b] = [newCell('code', 'a'), newCell('code', 'b')];
    expect(moveCell([a, b], b.id, -1).map((x) => x.code)).toEqual(['b', 'a']);
    expect(moveCell([a, b], a.id, -1).map((x) => x.code)).toEqual(['a', 'b']);
    const withOutput = { ...a, result: { stdout: 'x', stderr: '', artifacts: [], tables: [], warnings: [] }, error: 'e' };
    expect(convertCell(withOutput)).toMatchObject({ type: 'markdown', result: null, error: null });
    expect(convertCell(convertCell(a))).toMatchObject({ type: 'code', editing: true });
  });

  it('moves the last result aside when a run starts, so the chip compares with the run just before', () => {
    const run = (n: number): PythonRunResult => ({ stdout: '', stderr: '', artifacts: [], warnings: [], tables: [{ columns: ['x'], rows: [], row_count: n }] });
    const cell = newCell('code', 'x');
    // 50 rows, then 40: the second run shows "▼ 10".
    let c = { ...startCellRun(cell), running: false, result: run(50) };
    c = { ...startCellRun(c), running: false, result: run(40) };
    expect(rowDeltaChip(c.result, c.previousResult)).toBe('▼ 10 rows vs last run');
    // A failed run in between leaves nothing to compare with.
    const failed = { ...startCellRun(c), running: false, error: 'boom' };
    expect(failed).toMatchObject({ result: null, error: 'boom', previousResult: run(40) });
    const after = { ...startCellRun(failed), running: false, result: run(30) };
    expect(after.previousResult).toBeNull();
    expect(rowDeltaChip(after.result, after.previousResult)).toBeNull();
    expect(startCellRun(failed)).toMatchObject({ running: true, error: null, result: null });
  });

  it('shows the row change of the first table against the last run', () => {
    const run = (n: number): PythonRunResult => ({ stdout: '', stderr: '', artifacts: [], warnings: [], tables: [{ columns: ['x'], rows: [], row_count: n }] });
    expect(rowDeltaChip(run(40), run(50))).toBe('▼ 10 rows vs last run');
    expect(rowDeltaChip(run(55), run(50))).toBe('▲ 5 rows vs last run');
    expect(rowDeltaChip(run(50), run(50))).toBeNull();
    expect(rowDeltaChip(run(50), null)).toBeNull();
  });
});

describe('customer executor addresses', () => {
  it.each([
    ['exec.example.com/api/run', 'https://exec.example.com', 'https://exec.example.com/api/run'],
    ['https://exec.example.com', 'https://exec.example.com', null],
    ['http://127.0.0.1:9000/', 'http://127.0.0.1:9000', null],
    ['  exec.example.com:8443/submit  ', 'https://exec.example.com:8443', 'https://exec.example.com:8443/submit'],
    // Schemes without a standard origin keep their scheme and authority as the base.
    ['hdfs://nn:8020', 'hdfs://nn:8020', null],
    ['hdfs://nn:8020/', 'hdfs://nn:8020', null],
    ['hdfs://nameservice1/user/etl', 'hdfs://nameservice1', 'hdfs://nameservice1/user/etl'],
  ])('%s', (endpoint, baseUrl, submitUrl) => {
    expect(executorUrls(endpoint)).toEqual({ baseUrl, submitUrl });
  });

  it('uses a text that is no address whole as the base', () => {
    expect(executorUrls('not a url')).toEqual({ baseUrl: 'not a url', submitUrl: null });
  });

  it.each([
    ['customer_hdfs', { endpoint: ' hdfs://nn:8020 ', notes: ' owners: data ' }, { endpoint: 'hdfs://nn:8020', namespace: '', authRef: '', notes: 'owners: data', readOnly: 'true' }],
    ['customer_python', { endpoint: 'https://e/run' }, { endpoint: 'https://e/run', namespace: '', authRef: '', notes: '', readOnly: '' }],
    ['customer_kubernetes', { endpoint: 'https://k8s', namespace: ' etl ', authRef: 'vault/x' }, { endpoint: 'https://k8s', namespace: 'etl', authRef: 'vault/x', notes: '', readOnly: '' }],
  ])('stores every member of a %s configuration, trimmed', (kind, values, expected) => {
    expect(customerConfig(kind, values)).toEqual(expected);
  });

  it('prefixes shadow diagnostics', () => {
    expect(shadowPrefix('customer_hdfs', '', null)).toBe(
      '[shadow:customer_hdfs] Customer executor not connected — validating locally.\nEndpoint: unset\n Contract: read-only on customer HDFS for production.\n\n',
    );
    expect(shadowPrefix('customer_python', 'https://e', 's3://b/x.py')).toContain(' Script URI (preview only): s3://b/x.py\n\n');
  });
});

describe('remote job states', () => {
  it.each([
    ['SUCCEEDED', true],
    ['FAILED', true],
    ['STOPPED', true],
    ['CANCELLED', true],
    ['cancelled', true],
    ['TIMEOUT', true],
    ['RUNNING', false],
    ['PENDING', false],
    ['UNKNOWN', false],
    ['', false],
  ])('%s ends the run: %s', (state, ended) => {
    expect(remoteJobEnded(state)).toBe(ended);
  });
});

describe('CSV export', () => {
  it('quotes commas, quotes and line breaks and leaves nulls empty', () => {
    expect(toCsv(['a', 'b,c'], [[1, 'x,y'], [null, 'say "hi"'], ['line\nbreak', undefined]])).toBe(
      'a,"b,c"\n1,"x,y"\n,"say ""hi"""\n"line\nbreak",',
    );
  });
});

describe('registration draft', () => {
  it('refuses schemas that are not JSON and compacts those that are', () => {
    expect(checkSchemas({ ...EMPTY_DRAFT, inputSchemaJson: '{a: 1}' })).toEqual({ ok: false, error: 'Input schema must be valid JSON.' });
    expect(checkSchemas({ ...EMPTY_DRAFT, outputSchemaJson: '' })).toEqual({ ok: false, error: 'Output schema must be valid JSON.' });
    expect(checkSchemas({ ...EMPTY_DRAFT, inputSchemaJson: '{ "a" : [1, 2] }' })).toEqual({ ok: true, input: '{"a":[1,2]}', output: '{}' });
  });

  it('takes only text members of a stored value', () => {
    expect(draftFromValue(JSON.stringify({ entrypoint: 'jobs/x.py::run', dagNodeId: 5, notes: 'n' }))).toEqual({ entrypoint: 'jobs/x.py::run', notes: 'n' });
    expect(draftFromValue('garbage')).toEqual({});
  });
});

describe('the last SQL result as Python input', () => {
  it.each([
    ['no result', null, null],
    ['a malformed result', { columns: 'x', rows: [] }, null],
    ['a result', { columns: ['d', 'n'], rows: [['2024-01-01', 1], 'junk', ['2024-01-02', 2]] }, { columns: ['d', 'n'], rows: [['2024-01-01', 1], ['2024-01-02', 2]] }],
  ])('%s', (_name, result, expected) => {
    expect(resultBindings(result as never)).toEqual(expected);
  });

  it('sends at most the row cap', () => {
    const rows = Array.from({ length: BINDING_ROW_LIMIT + 5 }, (_, i) => [i]);
    expect(resultBindings({ columns: ['i'], rows })!.rows).toHaveLength(BINDING_ROW_LIMIT);
  });

  it('puts the rows into the run request beside the tables', () => {
    const bindings = { columns: ['a'], rows: [[1]] };
    expect(pythonRunRequest('print(1)', { timeoutMs: 30000, pythonExecutable: null, datasetRefs: ['sales'], bindings })).toEqual({
      code: 'print(1)',
      timeout_ms: 30000,
      python_executable: null,
      dataset_refs: ['sales'],
      bindings,
      trusted_mode: false,
      table_sample_limit: 1000,
    });
  });
});
