// The BYOC notebook: Python and markdown cells run one at a time by the core's
// local Python runner, saved to and opened from the core's notebook store.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { useCommand } from '../lib/useCommand';
import { Box, Button, Chip, IconButton, Menu, MenuItem, TextField, Tooltip, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import {
  cellsFromJson,
  cellsToJson,
  defaultCell,
  filterCells,
  focusAfterChange,
  newCell,
  pythonRunRequest,
  resultBindings,
  startCellRun,
  type NotebookCell,
  type PythonRunResult,
} from './byocLogic';
import { isUnsaved, keepNotebook, LEAVE_UNSAVED_NOTEBOOK, notebookSnapshot, readNotebook } from './notebookMemory';
import { useIdentity } from '../lib/identity/IdentityProvider';

import { localTime } from './NotebookOutput';
import { NotebookCellView } from './NotebookCells';

export { downloadBlob, MarkdownView } from './NotebookOutput';

interface SavedNotebook {
  id: number;
  name: string;
  updated_at?: string | null;
}

export interface NotebookHandle {
  /** Runs every code cell, top to bottom. */
  runAll(): Promise<void>;
}

type RunDeps = { datasetRefs: string[]; pythonExecutable: string | null; inputResult?: () => { columns: string[]; rows: unknown[][] } | null };

/**
 * The notebook in view. The work of the last visit (or of the page before a
 * reload) comes back as it was left; replacing it asks first while it holds
 * unsaved work.
 */
function useNotebookDoc(workspaceId: string | null) {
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
  const mayLeave = () => !unsaved || window.confirm(LEAVE_UNSAVED_NOTEBOOK);
  return { cells, setCells, notebookId, setNotebookId, name, setName, savedSnapshot, setSavedSnapshot, unsaved, mayLeave };
}

type NotebookDoc = ReturnType<typeof useNotebookDoc>;

/** The saved notebooks: the list, and saving, opening, deleting and starting afresh. */
function useNotebookFiles(doc: NotebookDoc, cellsRef: MutableRefObject<NotebookCell[]>, alive: { readonly current: boolean }) {
  const { setCells, notebookId, setNotebookId, name, setName, setSavedSnapshot, mayLeave } = doc;
  const saver = useCommand<void>();
  const [saved, setSaved] = useState<SavedNotebook[]>([]);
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

  const save = () =>
    saver.track(async (live) => {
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
        if (!live()) return;
        setNotebookId(typeof id === 'number' ? id : Number(id));
        setSavedSnapshot(notebookSnapshot(savingName, savingCells));
        await reloadList();
      } catch (e) {
        window.alert(`Failed to save notebook: ${errorText(e)}`);
      }
    });

  const open = async (id: number) => {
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

  return { saving: saver.pending, saved, reloadList, save, open, remove, fresh };
}

/** Runs code cells one after another with the view's tables, interpreter and last SQL result as they are at run time. */
function useCellRunner(cellsRef: MutableRefObject<NotebookCell[]>, setCells: NotebookDoc['setCells'], runDeps: MutableRefObject<RunDeps>, alive: { readonly current: boolean }) {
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
  return { runCell, runSeveral, codeIds };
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
  const doc = useNotebookDoc(workspaceId);
  const { cells, setCells } = doc;
  const [filter, setFilter] = useState('');
  const [focused, setFocused] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [tagDraft, setTagDraft] = useState('');
  const cellsRef = useRef(cells);
  cellsRef.current = cells;
  const runDeps = useRef<RunDeps>(props);
  runDeps.current = props;
  // The list, an opened notebook and a cell's run each outlive one call: they share the view's life.
  const { alive } = useCommand();
  const files = useNotebookFiles(doc, cellsRef, alive);

  // When the focused cell goes away the first cell takes the focus.
  useEffect(() => {
    const next = focusAfterChange(cells, focused);
    if (next !== focused) setFocused(next);
  }, [cells, focused]);
  useEffect(() => setTagDraft(''), [focused]);

  const update = (id: string, change: Partial<NotebookCell> | ((c: NotebookCell) => NotebookCell)) =>
    setCells((cs) => cs.map((c) => (c.id === id ? (typeof change === 'function' ? change(c) : { ...c, ...change }) : c)));
  const { runCell, runSeveral, codeIds } = useCellRunner(cellsRef, setCells, runDeps, alive);
  if (props.handle) props.handle.current = { runAll: () => runSeveral(codeIds(cellsRef.current)) };
  const focusIndex = cells.findIndex((c) => c.id === focused);
  const shown = filterCells(cells, filter);

  return (
    <Box data-testid="byoc-notebook" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <NotebookHeader doc={doc} files={files} filter={filter} setFilter={setFilter} />
      <NotebookRunBar focusIndex={focusIndex} setCells={setCells} mayLeave={doc.mayLeave} run={(pick) => void runSeveral(codeIds(pick(cellsRef.current)))} />
      {shown.length === 0 && (
        <Typography variant="body2" color="text.secondary">
          No cells match "{filter}". Clear the filter to see all cells.
        </Typography>
      )}
      {shown.map((cell) => (
        <NotebookCellView
          key={cell.id}
          cell={cell}
          index={cells.findIndex((c) => c.id === cell.id)}
          count={cells.length}
          focused={focused === cell.id}
          active={hovered === cell.id || focused === cell.id || cell.running === true}
          dark={props.dark}
          update={update}
          setCells={setCells}
          runCell={runCell}
          onFocus={() => setFocused(cell.id)}
          onHover={(on) => (on ? setHovered(cell.id) : setHovered((h) => (h === cell.id ? null : h)))}
          tagDraft={tagDraft}
          setTagDraft={setTagDraft}
        />
      ))}
    </Box>
  );
}

/** The notebook's name and state, the cell filter, and opening, starting and saving notebooks. */
function NotebookHeader(props: { doc: NotebookDoc; files: ReturnType<typeof useNotebookFiles>; filter: string; setFilter(text: string): void }) {
  const { doc, files } = props;
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const openOne = (id: number) => {
    setMenuAnchor(null);
    void files.open(id);
  };
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
      <TextField size="small" label="Notebook name" value={doc.name} onChange={(e) => doc.setName(e.target.value)} />
      <Chip size="small" label={doc.notebookId !== null ? `#${doc.notebookId}` : 'unsaved'} data-testid="notebook-id" />
      {doc.unsaved && <Chip size="small" color="warning" variant="outlined" label="Unsaved changes" data-testid="notebook-unsaved" />}
      <TextField size="small" placeholder="Filter cells…" value={props.filter} onChange={(e) => props.setFilter(e.target.value)} />
      <Button
        size="small"
        onClick={(e) => {
          const el = e.currentTarget;
          void files.reloadList();
          setMenuAnchor(el);
        }}
      >
        Open
      </Button>
      <Button size="small" onClick={files.fresh}>
        New
      </Button>
      <Button size="small" variant="outlined" onClick={() => void files.save()} disabled={files.saving}>
        {files.saving ? 'Saving…' : 'Save'}
      </Button>
      <Menu anchorEl={menuAnchor} open={menuAnchor !== null} onClose={() => setMenuAnchor(null)}>
        {files.saved.length === 0 && <MenuItem disabled>No saved notebooks yet</MenuItem>}
        {files.saved.map((nb) => (
          <MenuItem key={nb.id} onClick={() => openOne(nb.id)} sx={{ gap: 2 }}>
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
                void files.remove(nb.id);
              }}
            >
              ✕
            </IconButton>
          </MenuItem>
        ))}
      </Menu>
    </Box>
  );
}

/** Running many cells at once, clearing, and adding cells. */
function NotebookRunBar(props: {
  focusIndex: number;
  setCells: NotebookDoc['setCells'];
  mayLeave(): boolean;
  run(pick: (cells: NotebookCell[]) => NotebookCell[]): void;
}) {
  const { focusIndex, setCells } = props;
  return (
    <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
      <Button size="small" onClick={() => props.run((cs) => cs)}>
        Run all code cells
      </Button>
      <Tooltip title={focusIndex < 0 ? 'Click a cell first' : ''}>
        <span>
          <Button size="small" disabled={focusIndex < 0} onClick={() => props.run((cs) => cs.slice(0, focusIndex))}>
            Run cells above the focused cell
          </Button>
        </span>
      </Tooltip>
      <Tooltip title={focusIndex < 0 ? 'Click a cell first' : ''}>
        <span>
          <Button size="small" disabled={focusIndex < 0} onClick={() => props.run((cs) => cs.slice(focusIndex))}>
            Run focused cell + all below
          </Button>
        </span>
      </Tooltip>
      <Button size="small" onClick={() => props.mayLeave() && setCells([defaultCell()])}>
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
  );
}
