// The settings dialog of the top bar and the data drawer: "AI" (the LLM
// form), "Identity", the MCP server and the lakehouse catalogs.
import { useState } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Tab, Tabs } from '@mui/material';
import { IdentityPanel } from './IdentityPanel';
import { LlmSettingsForm, type LlmSettingsHandle } from './LlmSettingsForm';
import { LakehousePanel } from './LakehousePanel';
import { McpPanel } from './McpPanel';

type SettingsTab = 'ai' | 'identity' | 'mcp' | 'lakehouse';

export function SettingsDialog(props: { open: boolean; onClose(): void }) {
  const [tab, setTab] = useState<SettingsTab>('ai');
  const [handle, setHandle] = useState<LlmSettingsHandle | null>(null);
  return (
    <Dialog open={props.open} onClose={props.onClose} maxWidth="sm" fullWidth aria-labelledby="settings-title">
      <DialogTitle id="settings-title">Settings</DialogTitle>
      <Tabs value={tab} onChange={(_, v) => setTab(v)} sx={{ px: 3 }} aria-label="Settings sections">
        <Tab value="ai" label="AI" />
        <Tab value="identity" label="Identity" />
        <Tab value="mcp" label="MCP Server" />
        <Tab value="lakehouse" label="Lakehouse" />
      </Tabs>
      <DialogContent dividers>
        {tab === 'ai' && <LlmSettingsForm variant="dialog" open={props.open} onHandle={setHandle} />}
        {tab === 'identity' && <IdentityPanel />}
        {tab === 'mcp' && <McpPanel />}
        {tab === 'lakehouse' && <LakehousePanel />}
      </DialogContent>
      <DialogActions>
        {tab === 'ai' ? (
          <>
            <Button disabled={!handle || handle.testing} onClick={() => void handle?.test()}>
              {handle?.testing ? 'Testing...' : 'Test Connection'}
            </Button>
            <Box sx={{ flex: 1 }} />
            <Button onClick={props.onClose}>Cancel</Button>
            <Button
              variant="contained"
              disabled={!handle}
              onClick={async () => {
                if (handle && (await handle.save())) props.onClose();
              }}
            >
              Save
            </Button>
          </>
        ) : (
          <Button onClick={props.onClose}>Close</Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
