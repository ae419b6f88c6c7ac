import { describe, expect, it } from 'vitest';
import { mcpPortChip, parseMcpStatus } from './mcpText';

describe('MCP status', () => {
  it.each<[boolean, string]>([
    [true, 'Listening on port 53180'],
    [false, 'Not running (port 53180)'],
  ])('running %s reads %s', (running, chip) => expect(mcpPortChip({ running, port: 53180 })).toBe(chip));

  it('reads the answer, an unknown state as not running', () => {
    expect(parseMcpStatus({ running: true, url: 'http://127.0.0.1:53180/mcp', port: 53180, claude_desktop_config_snippet: '{}' })).toEqual({
      running: true,
      url: 'http://127.0.0.1:53180/mcp',
      port: 53180,
      snippet: '{}',
    });
    expect(parseMcpStatus({ running: 'yes' }).running).toBe(false);
  });
});
