// Settings → MCP Server: where the local Model Context Protocol server
// listens and the snippet that points a desktop assistant at it.
import { useEffect, useRef, useState } from 'react';
import { Alert, Box, Button, Chip, Typography } from '@mui/material';
import { invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { mcpPortChip, parseMcpStatus, type McpStatus } from './mcpText';

const code = { fontFamily: 'monospace', fontSize: '0.85em' } as const;

function CopyButton(props: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.text);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 1500);
    } catch {
      /* no clipboard: nothing to say */
    }
  };
  return (
    <Button size="small" variant="outlined" onClick={() => void copy()}>
      {copied ? 'Copied' : 'Copy'}
    </Button>
  );
}

export function McpPanel() {
  const read = useCommand<McpStatus>();
  const { track } = read;
  useEffect(() => {
    void track(async () => parseMcpStatus(await invoke<unknown>('mcp_server_status')));
  }, [track]);
  const { value: status, error } = read;
  if (error)
    return (
      <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>
        {error}
      </Alert>
    );
  if (!status)
    return (
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        Loading MCP server status…
      </Typography>
    );
  return <McpDetails status={status} />;
}

function McpDetails({ status }: { status: McpStatus }) {
  return (
    <Box data-testid="mcp-panel" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Typography variant="h6" component="h3">
        MCP Server
      </Typography>
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        korvuDB runs an embedded Model Context Protocol server on this machine. Point any MCP-speaking agent (Claude Desktop, Cursor, your own code) at the URL
        below; the agent can then query your datasets, contracts, and lineage with grounded answers.
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
        <Chip size="small" color={status.running ? 'success' : 'default'} label={mcpPortChip(status)} data-testid="mcp-port-chip" />
        <Typography variant="caption" sx={{ color: 'text.secondary' }}>
          (override with{' '}
          <Box component="code" sx={code}>
            KORVUDB_MCP_PORT
          </Box>
          )
        </Typography>
      </Box>
      <Box>
        <Typography variant="subtitle2">Server URL</Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Box component="code" data-testid="mcp-url" sx={{ ...code, flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>
            {status.url}
          </Box>
          <CopyButton text={status.url} />
        </Box>
      </Box>
      <ConfigSnippet snippet={status.snippet} />
      <Alert severity="info">
        The MCP server is bound to{' '}
        <Box component="code" sx={code}>
          127.0.0.1
        </Box>{' '}
        (localhost only) — unreachable from outside this machine. It exposes the tools <Box component="code" sx={code}>ping</Box>,{' '}
        <Box component="code" sx={code}>list_datasets</Box>, <Box component="code" sx={code}>describe_dataset</Box> and{' '}
        <Box component="code" sx={code}>fetch_evidence_pack</Box>.
      </Alert>
    </Box>
  );
}

function ConfigSnippet({ snippet }: { snippet: string }) {
  return (
    <Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          Claude Desktop config snippet
        </Typography>
        <CopyButton text={snippet} />
      </Box>
      <Typography variant="caption" sx={{ color: 'text.secondary', display: 'block', mb: 1 }}>
        Paste this into your{' '}
        <Box component="code" sx={code}>
          claude_desktop_config.json
        </Box>{' '}
        (under ~/Library/Application Support/Claude/), then restart Claude Desktop. Cursor uses a similar shape under{' '}
        <Box component="code" sx={code}>
          ~/.cursor/mcp.json
        </Box>
        .
      </Typography>
      <Box
        component="pre"
        data-testid="mcp-snippet"
        sx={{ m: 0, p: 1.5, borderRadius: 1, bgcolor: 'action.hover', fontSize: '0.8rem', overflowX: 'auto', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
      >
        {snippet}
      </Box>
    </Box>
  );
}
