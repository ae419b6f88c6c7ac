// The MCP server status as the settings panel shows it.

export interface McpStatus {
  running: boolean;
  url: string;
  port: number;
  snippet: string;
}

export function parseMcpStatus(answer: unknown): McpStatus {
  const o = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  return {
    running: o.running === true,
    url: typeof o.url === 'string' ? o.url : '',
    port: typeof o.port === 'number' ? o.port : 0,
    snippet: typeof o.claude_desktop_config_snippet === 'string' ? o.claude_desktop_config_snippet : '',
  };
}

/** A server that is not listening must not read as one that is. */
export function mcpPortChip(s: Pick<McpStatus, 'running' | 'port'>): string {
  return s.running ? `Listening on port ${s.port}` : `Not running (port ${s.port})`;
}
