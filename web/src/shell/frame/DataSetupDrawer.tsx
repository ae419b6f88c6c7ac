import { useState } from 'react';
import { Box, Button, ButtonBase, Chip, Drawer, TextField, Typography } from '@mui/material';
import { FolderOpen } from 'lucide-react';
import { errorText, invoke, openDialog, openDialogAvailable } from '../../lib/bridge';
import { answerTables, answerWarnings } from '../../connect/sourcesLogic';
import { TOP_BAR_HEIGHT } from '../../lib/layout';

export interface DataSetupDrawerProps {
  open: boolean;
  onClose(): void;
  mountedTables: readonly string[];
  onConfigureLlm(): void;
  onConnectCloud(): void;
  appendSystem(text: string): void;
  onPickerError(text: string): void;
  /** Called with the mount's outcome so the shell can record and apply it. */
  onMounted(path: string, tables: string[], warnings: string[]): void;
  onMountFailed(path: string, error: string): void;
  onMountStart(path: string): void;
}

/** The folder to mount, picked natively on the desktop or typed in a browser, and its mount. */
function useFolderMount(p: DataSetupDrawerProps) {
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const desktop = openDialogAvailable();

  const pick = async () => {
    try {
      const chosen = await openDialog({ title: 'Mount Local Data Volume', directory: true, multiple: false });
      if (typeof chosen === 'string') {
        setPath(chosen);
        p.appendSystem(`Selected path: ${chosen}`);
      }
    } catch (e) {
      p.onPickerError(errorText(e));
    }
  };

  const mount = async () => {
    const target = path.trim();
    if (!target) return;
    setBusy(true);
    p.onMountStart(target);
    try {
      const answer = await invoke<unknown>('configure_local_engine', { path: target });
      p.onMounted(target, answerTables(answer), answerWarnings(answer));
    } catch (e) {
      p.onMountFailed(target, errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { path, setPath, busy, desktop, pick, mount };
}

export function DataSetupDrawer(p: DataSetupDrawerProps) {
  const m = useFolderMount(p);
  const { path } = m;
  return (
    // Below the top bar, so the window's own controls stay in reach while it is open.
    <Drawer
      anchor="right"
      open={p.open}
      onClose={p.onClose}
      sx={{ top: TOP_BAR_HEIGHT }}
      slotProps={{
        backdrop: { sx: { top: TOP_BAR_HEIGHT } },
        paper: { sx: { width: 340, p: 2, top: TOP_BAR_HEIGHT, height: `calc(100% - ${TOP_BAR_HEIGHT}px)` }, 'data-testid': 'data-setup-drawer' } as object,
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', mb: 1.5 }}>
        <Typography variant="h4" component="h2" sx={{ flex: 1 }}>
          Data Connections
        </Typography>
        <Button size="small" onClick={p.onConfigureLlm}>
          Configure LLM
        </Button>
      </Box>
      <FolderPath m={m} appendSystem={p.appendSystem} />
      <Button fullWidth variant="contained" sx={{ mt: 1.5 }} disabled={!path.trim() || m.busy} onClick={() => void m.mount()}>
        Mount Directory
      </Button>
      <Typography align="center" sx={{ my: 1, fontSize: 11, fontWeight: 700, color: 'text.secondary' }}>
        OR
      </Typography>
      <Button fullWidth variant="outlined" onClick={p.onConnectCloud}>
        Connect Cloud DB
      </Button>
      <SchemaContext tables={p.mountedTables} />
    </Drawer>
  );
}

function FolderPath({ m, appendSystem }: { m: ReturnType<typeof useFolderMount>; appendSystem(text: string): void }) {
  const { path, setPath } = m;
  return m.desktop ? (
    <ButtonBase
      onClick={() => void m.pick()}
      sx={{ width: '100%', p: 2, gap: 1, border: '1px dashed', borderColor: 'divider', borderRadius: 2, justifyContent: 'flex-start', color: path ? 'text.primary' : 'text.secondary' }}
    >
      <FolderOpen size={16} strokeWidth={1.75} />
      <Typography noWrap title={path || undefined} sx={{ fontSize: '0.8125rem' }}>
        {path || 'Select local path…'}
      </Typography>
    </ButtonBase>
  ) : (
    // A browser has no native folder picker: the path is typed instead.
    <TextField
      fullWidth
      size="small"
      label="Local folder"
      placeholder="Select local path…"
      value={path}
      onChange={(e) => setPath(e.target.value)}
      onBlur={() => path.trim() && appendSystem(`Selected path: ${path.trim()}`)}
    />
  );
}

function SchemaContext({ tables }: { tables: readonly string[] }) {
  return (
    <>
      <Typography variant="h4" component="h2" sx={{ mt: 3, mb: 1 }}>
        Loaded Schema Context
      </Typography>
      {tables.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          Mount a volume or connect to a database to load schema tables.
        </Typography>
      ) : (
        <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
          {tables.map((t) => (
            <Chip key={t} size="small" label={t} />
          ))}
        </Box>
      )}
    </>
  );
}
