// The BYOC notebook: Python and markdown cells run one at a time by the core's
// local Python runner, saved to and opened from the core's notebook store.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { Box, Button, Chip, IconButton, Menu, MenuItem, TextField, Tooltip, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { CodeEditor } from '../editor/CodeEditor';
import {
  cellsFromJson,
  cellsToJson,
  convertCell,
  defaultCell,
  deleteCell,
  filterCells,
  focusAfterChange,
  moveCell,
  newCell,
  pythonRunRequest,
  resultBindings,
  rowDeltaChip,
  startCellRun,
  toCsv,
  type NotebookCell,
  type PythonRunResult,
} from './byocLogic';
import { MarkdownView } from '../components/MarkdownView';
import { isUnsaved, keepNotebook, LEAVE_UNSAVED_NOTEBOOK, notebookSnapshot, readNotebook } from './notebookMemory';
import { useIdentity } from '../lib/identity/IdentityProvider';
import { useAlive } from '../lib/useAlive';

interface SavedNotebook {
  id: number;
  name: string;
  updated_at?: string | null;
}

export function downloadBlob(name: string, blob: Blob) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function localTime(text: string | null | undefined): string {
  if (!text) return '—';
  const t = new Date(text);
  return Number.isNaN(t.getTime()) ? text : t.toLocaleString();
}

function base64Blob(data: string, mime: string): Blob {
  const bin = atob(data);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type: mime || 'application/octet-stream' });
}

function CellOutput(props: { cell: NotebookCell }) {
  const { result, error, previousResult } = props.cell;
  if (!result && !error) return null;
  const delta = rowDeltaChip(result, previousResult);
  return (
    <Box data-testid="cell-output" sx={{ maxHeight: 280, overflow: 'auto', fontFamily: 'monospace', fontSize: 12, p: 1, borderTop: 1, borderColor: 'divider' }}>
      {delta && <Chip size="small" label={delta} sx={{ mb: 0.5 }} />}
      {error && <Box sx={{ color: 'error.main', whiteSpace: 'pre-wrap' }}>{error}</Box>}
      {result?.stdout && <Box sx={{ whiteSpace: 'pre-wrap' }}>{result.stdout}</Box>}
      {result?.stderr && <Box sx={{ whiteSpace: 'pre-wrap', color: 'warning.main' }}>{result.stderr}</Box>}
      <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 0.5 }}>
        {(result?.tables ?? []).map((t, i) => {
          const name = t.name ? `${t.name}.csv` : `table_${i}.csv`;
          return (
            <Tooltip key={`t${i}`} title={`Download ${t.row_count ?? t.rows.length} rows as CSV`}>
              <Button size="small" variant="outlined" onClick={() => downloadBlob(name, new Blob([toCsv(t.columns, t.rows)], { type: 'text/csv' }))}>
                {name}
              </Button>
            </Tooltip>
          );
        })}
        {(result?.artifacts ?? []).map((a, i) => {
          const name = a.name || `artifact_${i}`;
          return (
            <Tooltip key={`a${i}`} title={`Download ${a.mime_type || 'binary'} artifact`}>
              <Button size="small" variant="outlined" onClick={() => downloadBlob(name, base64Blob(a.data_base64 ?? '', a.mime_type ?? ''))}>
                {name}
              </Button>
            </Tooltip>
          );
        })}
      </Box>
    </Box>
  );
}

export interface NotebookHandle {
  /** Runs every code cell, top to bottom. */
  runAll(): Promise<void>;
}

export function Notebook(props: {
  datasetRefs: string[];
  pythonExecutable: string | null;
  dark: boolean;
  /** The last SQL result, read at run time: its rows become the cells' `input_rows`. */
  inputResult?: () => { columns: string[]; rows: unknown[][] } | null;
  handle?: MutableRefObject<NotebookHandle | null>;
}) {
  const workspaceId = useIdentity().activeWorkspaceId;
  // The work of the last visit (or of the page before a reload) comes back as it was left.
  const [kept] = useState(() => {
    const w = readNotebook(workspaceId);
    if (w) return w;
    const cells = [defaultCell()];
    return { notebookId: null, name: 'Untitled notebook', cells, savedSnapshot: notebookSnapshot('Untitled notebook', cells) };
  });
  const [cells, setCells] = useState<NotebookCell[]>(kept.cells);
  const [notebookId, setNotebookId] = useState<number | null>(kept.notebookId);
  const [name, setName] = useState(kept.name);
  const [savedSnapshot, setSavedSnapshot] = useState(kept.savedSnapshot);
  const unsaved = isUnsaved({ name, cells, savedSnapshot });
  useEffect(() => keepNotebook(workspaceId, { notebookId, name, cells, savedSnapshot }), [workspaceId, notebookId, name, cells, savedSnapshot]);
  // Replacing the notebook in view asks first while it holds unsaved work.
  const mayLeave = () => !unsaved || window.confirm(LEAVE_UNSAVED_NOTEBOOK);
  const [filter, setFilter] = useState('');
  const [focused, setFocused] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<SavedNotebook[]>([]);
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const [tagDraft, setTagDraft] = useState('');
  const cellsRef = useRef(cells);
  cellsRef.current = cells;
  const runDeps = useRef(props);
  runDeps.current = props;
  const alive = useAlive();

  const reloadList = useCallback(async () => {
    try {
      const list = await invoke<SavedNotebook[] | null>('list_byoc_notebooks');
      if (alive.current) setSaved(Array.isArray(list) ? list : []);
    } catch (e) {
      console.warn('[byoc] list_byoc_notebooks failed:', errorText(e));
    }
  }, []);
  useEffect(() => {
    void reloadList();
  }, [reloadList]);

  // When the focused cell goes away the first cell takes the focus.
  useEffect(() => {
    const next = focusAfterChange(cells, focused);
    if (next !== focused) setFocused(next);
  }, [cells, focused]);
  useEffect(() => setTagDraft(''), [focused]);

  const update = (id: string, change: Partial<NotebookCell> | ((c: NotebookCell) => NotebookCell)) =>
    setCells((cs) => cs.map((c) => (c.id === id ? (typeof change === 'function' ? change(c) : { ...c, ...change }) : c)));

  const runCell = useCallback(async (id: string) => {
    const cell = cellsRef.current.find((c) => c.id === id);
    if (!cell || cell.type !== 'code') return;
    setCells((cs) => cs.map((c) => (c.id === id ? startCellRun(c) : c)));
    const { datasetRefs, pythonExecutable, inputResult } = runDeps.current;
    try {
      const result = await invoke<PythonRunResult>('execute_python_code', {
        request: pythonRunRequest(cell.code, { timeoutMs: 30000, pythonExecutable, datasetRefs, bindings: resultBindings(inputResult?.()) }),
      });
      if (alive.current) setCells((cs) => cs.map((c) => (c.id === id ? { ...c, running: false, result } : c)));
    } catch (e) {
      if (alive.current) setCells((cs) => cs.map((c) => (c.id === id ? { ...c, running: false, error: errorText(e) } : c)));
    }
  }, []);

  const runSeveral = async (ids: string[]) => {
    for (const id of ids) await runCell(id);
  };
  const codeIds = (list: NotebookCell[]) => list.filter((c) => c.type === 'code').map((c) => c.id);
  if (props.handle) props.handle.current = { runAll: () => runSeveral(codeIds(cellsRef.current)) };
  const focusIndex = cells.findIndex((c) => c.id === focused);

  const save = async () => {
    setSaving(true);
    const savingCells = cellsRef.current;
    const savingName = name;
    try {
      const id = await invoke<number>('save_byoc_notebook', {
        id: notebookId,
        name: savingName.trim() || 'Untitled notebook',
        description: null,
        cellsJson: cellsToJson(savingCells),
        workspaceId: null,
      });
      if (!alive.current) return;
      setNotebookId(typeof id === 'number' ? id : Number(id));
      setSavedSnapshot(notebookSnapshot(savingName, savingCells));
      await reloadList();
    } catch (e) {
      window.alert(`Failed to save notebook: ${errorText(e)}`);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const open = async (id: number) => {
    setMenuAnchor(null);
    if (!mayLeave()) return;
    try {
      const nb = await invoke<{ id: number; name: string; cells_json: string } | null>('get_byoc_notebook', { id });
      if (!alive.current) return;
      if (!nb) throw new Error('Notebook not found');
      const opened = cellsFromJson(nb.cells_json);
      setCells(opened);
      setNotebookId(nb.id);
      setName(nb.name);
      setSavedSnapshot(notebookSnapshot(nb.name, opened));
    } catch (e) {
      window.alert(`Failed to load notebook: ${errorText(e)}`);
    }
  };

  const remove = async (id: number) => {
    if (!window.confirm('Delete this saved notebook? This cannot be undone.')) return;
    try {
      await invoke('delete_byoc_notebook', { id });
      if (id === notebookId) {
        setNotebookId(null);
        setName('Untitled notebook');
      }
      await reloadList();
    } catch (e) {
      window.alert(`Failed to delete notebook: ${errorText(e)}`);
    }
  };

  const fresh = () => {
    if (!mayLeave()) return;
    const cells = [defaultCell()];
    setNotebookId(null);
    setName('Untitled notebook');
    setCells(cells);
    setSavedSnapshot(notebookSnapshot('Untitled notebook', cells));
  };

  const shown = filterCells(cells, filter);

  return (
    <Box data-testid="byoc-notebook" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <TextField size="small" label="Notebook name" value={name} onChange={(e) => setName(e.target.value)} />
        <Chip size="small" label={notebookId !== null ? `#${notebookId}` : 'unsaved'} data-testid="notebook-id" />
        {unsaved && <Chip size="small" color="warning" variant="outlined" label="Unsaved changes" data-testid="notebook-unsaved" />}
        <TextField size="small" placeholder="Filter cells…" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <Button
          size="small"
          onClick={(e) => {
            const el = e.currentTarget;
            void reloadList();
            setMenuAnchor(el);
          }}
        >
          Open
        </Button>
        <Button size="small" onClick={fresh}>
          New
        </Button>
        <Button size="small" variant="outlined" onClick={() => void save()} disabled={saving}>
          {saving ? 'Saving…' : 'Save'}
        </Button>
        <Menu anchorEl={menuAnchor} open={menuAnchor !== null} onClose={() => setMenuAnchor(null)}>
          {saved.length === 0 && <MenuItem disabled>No saved notebooks yet</MenuItem>}
          {saved.map((nb) => (
            <MenuItem key={nb.id} onClick={() => void open(nb.id)} sx={{ gap: 2 }}>
              <Box sx={{ flex: 1 }}>
                <div>{nb.name}</div>
                <Typography variant="caption" color="text.secondary">
                  {localTime(nb.updated_at)}
                </Typography>
              </Box>
              <IconButton
                size="small"
                aria-label={`Delete ${nb.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setMenuAnchor(null);
                  void remove(nb.id);
                }}
              >
                ✕
              </IconButton>
            </MenuItem>
          ))}
        </Menu>
      </Box>

      <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
        <Button size="small" onClick={() => void runSeveral(codeIds(cellsRef.current))}>
          Run all code cells
        </Button>
        <Tooltip title={focusIndex < 0 ? 'Click a cell first' : ''}>
          <span>
            <Button size="small" disabled={focusIndex < 0} onClick={() => void runSeveral(codeIds(cellsRef.current.slice(0, focusIndex)))}>
              Run cells above the focused cell
            </Button>
          </span>
        </Tooltip>
        <Tooltip title={focusIndex < 0 ? 'Click a cell first' : ''}>
          <span>
            <Button size="small" disabled={focusIndex < 0} onClick={() => void runSeveral(codeIds(cellsRef.current.slice(focusIndex)))}>
              Run focused cell + all below
            </Button>
          </span>
        </Tooltip>
        <Button size="small" onClick={() => mayLeave() && setCells([defaultCell()])}>
          Restart — clear all cells, seed default
        </Button>
        <Button size="small" onClick={() => setCells((cs) => cs.map((c) => ({ ...c, result: null, error: null, previousResult: null })))}>
          Clear all outputs (keep code)
        </Button>
        <Button size="small" onClick={() => setCells((cs) => [...cs, newCell('code')])}>
          Add code cell
        </Button>
        <Button size="small" onClick={() => setCells((cs) => [...cs, newCell('markdown')])}>
          Add markdown cell
        </Button>
      </Box>

      {shown.length === 0 && (
        <Typography variant="body2" color="text.secondary">
          No cells match "{filter}". Clear the filter to see all cells.
        </Typography>
      )}
      {shown.map((cell) => {
        const index = cells.findIndex((c) => c.id === cell.id);
        const active = hovered === cell.id || focused === cell.id || cell.running === true;
        return (
          <Box
            key={cell.id}
            data-testid="notebook-cell"
            data-cell-id={cell.id}
            onClick={() => setFocused(cell.id)}
            onMouseEnter={() => setHovered(cell.id)}
            onMouseLeave={() => setHovered((h) => (h === cell.id ? null : h))}
            sx={{ border: 1, borderColor: focused === cell.id ? 'primary.main' : 'divider', borderRadius: 1 }}
          >
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, minHeight: 32 }}>
              <Typography variant="caption" sx={{ fontFamily: 'monospace', color: 'text.secondary' }}>
                {cell.type === 'code' ? `[${index + 1}]` : 'md'}
              </Typography>
              <Box sx={{ flex: 1 }} />
              {active && (
                <>
                  <Button size="small" onClick={() => update(cell.id, { collapsed: !cell.collapsed })}>
                    {cell.collapsed ? 'Expand' : 'Collapse code (output stays)'}
                  </Button>
                  <Tooltip title={cell.type === 'code' ? 'Convert to Markdown' : 'Convert to Code'}>
                    <Button size="small" onClick={() => update(cell.id, convertCell)}>
                      {cell.type === 'code' ? 'Py' : 'M↓'}
                    </Button>
                  </Tooltip>
                  {index > 0 && (
                    <Button size="small" onClick={() => setCells((cs) => moveCell(cs, cell.id, -1))}>
                      Move up
                    </Button>
                  )}
                  {index < cells.length - 1 && (
                    <Button size="small" onClick={() => setCells((cs) => moveCell(cs, cell.id, 1))}>
                      Move down
                    </Button>
                  )}
                  {cell.type === 'code' && (
                    <Button size="small" disabled={cell.running} onClick={() => void runCell(cell.id)}>
                      {cell.running ? 'Running…' : 'Run cell (⇧↵)'}
                    </Button>
                  )}
                  <Button size="small" color="error" onClick={() => setCells((cs) => deleteCell(cs, cell.id))}>
                    Delete cell
                  </Button>
                </>
              )}
            </Box>
            {!cell.collapsed && cell.type === 'code' && (
              <Box sx={{ px: 1, pb: 1 }}>
                <CodeEditor
                  value={cell.code}
                  onChange={(code) => update(cell.id, { code })}
                  language="python"
                  dark={props.dark}
                  autoHeight
                  onShiftEnter={() => void runCell(cell.id)}
                  onFocus={() => setFocused(cell.id)}
                  testId="cell-editor"
                  ariaLabel="Python cell"
                />
              </Box>
            )}
            {!cell.collapsed && cell.type === 'markdown' && (
              <Box sx={{ px: 1, pb: 1 }} onDoubleClick={() => update(cell.id, { editing: true })}>
                {cell.editing ? (
                  <CodeEditor
                    value={cell.code}
                    onChange={(code) => update(cell.id, { code })}
                    language="markdown"
                    dark={props.dark}
                    autoHeight
                    onShiftEnter={() => update(cell.id, { editing: false })}
                    onFocus={() => setFocused(cell.id)}
                    ariaLabel="Markdown cell"
                  />
                ) : cell.code.trim() ? (
                  <MarkdownView source={cell.code} />
                ) : (
                  <Typography variant="body2" color="text.secondary">
                    (empty markdown — double-click to edit)
                  </Typography>
                )}
              </Box>
            )}
            <CellOutput cell={cell} />
            {focused === cell.id && !cell.collapsed && (
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, pb: 1, flexWrap: 'wrap' }}>
                <Typography variant="caption" color="text.secondary">
                  TAGS
                </Typography>
                {cell.tags.map((t) => (
                  <Chip key={t} size="small" label={t} onDelete={() => update(cell.id, (c) => ({ ...c, tags: c.tags.filter((x) => x !== t) }))} />
                ))}
                <TextField
                  size="small"
                  variant="standard"
                  placeholder="add tag…"
                  value={tagDraft}
                  onChange={(e) => setTagDraft(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    const t = tagDraft.trim();
                    if (t && !cell.tags.includes(t)) update(cell.id, (c) => ({ ...c, tags: [...c.tags, t] }));
                    setTagDraft('');
                  }}
                />
              </Box>
            )}
          </Box>
        );
      })}
    </Box>
  );
}
