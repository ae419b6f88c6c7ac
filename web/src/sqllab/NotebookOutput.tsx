// What a notebook shows besides its code: rendered markdown and a cell's output with its downloads.
import { Box, Button, Chip, Tooltip } from '@mui/material';
import { rowDeltaChip, toCsv, type NotebookCell } from './byocLogic';
export { MarkdownView } from '../components/MarkdownView';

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

export function localTime(text: string | null | undefined): string {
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

export function CellOutput(props: { cell: NotebookCell }) {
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

