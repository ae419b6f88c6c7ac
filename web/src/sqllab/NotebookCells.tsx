// One notebook cell: its header with the actions shown on hover or focus, its
// editor or rendered markdown, its output and, while focused, its tags.
import { Box, Button, Chip, TextField, Tooltip, Typography } from '@mui/material';
import { CodeEditor } from '../editor/CodeEditor';
import { convertCell, deleteCell, moveCell, type NotebookCell } from './byocLogic';
import { CellOutput, MarkdownView } from './NotebookOutput';

export type UpdateCell = (id: string, change: Partial<NotebookCell> | ((c: NotebookCell) => NotebookCell)) => void;
export type SetCells = (update: (cells: NotebookCell[]) => NotebookCell[]) => void;

export function NotebookCellView(props: {
  cell: NotebookCell;
  index: number;
  count: number;
  focused: boolean;
  active: boolean;
  dark: boolean;
  update: UpdateCell;
  setCells: SetCells;
  runCell(id: string): Promise<void>;
  onFocus(): void;
  onHover(on: boolean): void;
  tagDraft: string;
  setTagDraft(text: string): void;
}) {
  const { cell, index, focused, update } = props;
  return (
    <Box
      data-testid="notebook-cell"
      data-cell-id={cell.id}
      onClick={props.onFocus}
      onMouseEnter={() => props.onHover(true)}
      onMouseLeave={() => props.onHover(false)}
      sx={{ border: 1, borderColor: focused ? 'primary.main' : 'divider', borderRadius: 1 }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, px: 1, minHeight: 32 }}>
        <Typography variant="caption" sx={{ fontFamily: 'monospace', color: 'text.secondary' }}>
          {cell.type === 'code' ? `[${index + 1}]` : 'md'}
        </Typography>
        <Box sx={{ flex: 1 }} />
        {props.active && <CellActions cell={cell} index={index} count={props.count} update={update} setCells={props.setCells} runCell={props.runCell} />}
      </Box>
      <CellBody cell={cell} dark={props.dark} update={update} onFocus={props.onFocus} onRun={() => void props.runCell(cell.id)} />
      <CellOutput cell={cell} />
      {focused && !cell.collapsed && <CellTags cell={cell} update={update} tagDraft={props.tagDraft} setTagDraft={props.setTagDraft} />}
    </Box>
  );
}

function CellActions(props: { cell: NotebookCell; index: number; count: number; update: UpdateCell; setCells: SetCells; runCell(id: string): Promise<void> }) {
  const { cell, index, update, setCells } = props;
  return (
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
      {index < props.count - 1 && (
        <Button size="small" onClick={() => setCells((cs) => moveCell(cs, cell.id, 1))}>
          Move down
        </Button>
      )}
      {cell.type === 'code' && (
        <Button size="small" disabled={cell.running} onClick={() => void props.runCell(cell.id)}>
          {cell.running ? 'Running…' : 'Run cell (⇧↵)'}
        </Button>
      )}
      <Button size="small" color="error" onClick={() => setCells((cs) => deleteCell(cs, cell.id))}>
        Delete cell
      </Button>
    </>
  );
}

function CellBody(props: { cell: NotebookCell; dark: boolean; update: UpdateCell; onFocus(): void; onRun(): void }) {
  const { cell, update } = props;
  if (cell.collapsed) return null;
  if (cell.type === 'code') {
    return (
      <Box sx={{ px: 1, pb: 1 }}>
        <CodeEditor
          value={cell.code}
          onChange={(code) => update(cell.id, { code })}
          language="python"
          dark={props.dark}
          autoHeight
          onShiftEnter={props.onRun}
          onFocus={props.onFocus}
          testId="cell-editor"
          ariaLabel="Python cell"
        />
      </Box>
    );
  }
  if (cell.type !== 'markdown') return null;
  return (
    <Box sx={{ px: 1, pb: 1 }} onDoubleClick={() => update(cell.id, { editing: true })}>
      {cell.editing ? (
        <CodeEditor
          value={cell.code}
          onChange={(code) => update(cell.id, { code })}
          language="markdown"
          dark={props.dark}
          autoHeight
          onShiftEnter={() => update(cell.id, { editing: false })}
          onFocus={props.onFocus}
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
  );
}

function CellTags(props: { cell: NotebookCell; update: UpdateCell; tagDraft: string; setTagDraft(text: string): void }) {
  const { cell, update, tagDraft, setTagDraft } = props;
  return (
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
  );
}
