import { afterEach, describe, expect, it, vi } from 'vitest';
import { callOf, invoke, invokeQuiet, type CommandRequest } from './commands';

// Never run: the type check reads these lines, and each `@ts-expect-error`
// fails the check once the line below it stops being an error.
export function typedCalls(runtimeName: string) {
  void invoke('acknowledge_alert', { alertId: 'a1' });
  // @ts-expect-error a misspelt command name
  void invoke('acknowledge_alrt', { alertId: 'a1' });
  // @ts-expect-error a required argument left out
  void invoke('acknowledge_alert', {});
  // @ts-expect-error no arguments for a command that needs one
  void invoke('acknowledge_alert');
  // @ts-expect-error a required argument of the wrong type
  void invoke('acknowledge_alert', { alertId: 7 });
  // @ts-expect-error a misspelt key where every read of the command is seen
  void invoke('list_catalog_datasets', { limit: 10, layr: 'gold' });
  void invoke('list_catalog_datasets', { limit: null });
  void invoke('get_schema_info');
  // A command whose reads are partly out of the scan's sight takes extra keys,
  void invoke('generate_sql', { messages: [], schema: '{}', requestedBy: 'test' });
  // @ts-expect-error but still needs the keys that were seen
  void invoke('generate_sql', { messages: [] });
  // @ts-expect-error a name known only at run time
  void invoke(runtimeName, {});
  void invokeQuiet('plugin:window|close', { label: 'main' });
  // @ts-expect-error a shell command the window is not granted
  void invokeQuiet('plugin:window|explode', { label: 'main' });
  const kept: CommandRequest = { command: 'acknowledge_alert', args: { alertId: 'a1' } };
  // @ts-expect-error arguments of another command
  const mixed: CommandRequest = { command: 'acknowledge_alert', args: { limit: 3 } };
  return [kept, mixed];
}

describe('command calls', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('hands the name and arguments to the bridge, an empty object when none are given', async () => {
    const seen: Array<[string, unknown]> = [];
    const bridge = {
      invoke: async (name: string, args?: Record<string, unknown>) => (seen.push([name, args]), name),
      listen: () => 1,
      unlisten: () => undefined,
    };
    vi.stubGlobal('window', { __KORVU_BRIDGE__: bridge });
    expect(await invoke('acknowledge_alert', { alertId: 'a1' })).toBe('acknowledge_alert');
    expect(await invokeQuiet('get_schema_info')).toBe('get_schema_info');
    expect(await invoke(...callOf({ command: 'list_catalog_datasets', args: { limit: 5 } }))).toBe('list_catalog_datasets');
    expect(seen).toEqual([
      ['acknowledge_alert', { alertId: 'a1' }],
      ['get_schema_info', {}],
      ['list_catalog_datasets', { limit: 5 }],
    ]);
  });

  it('turns a failure into an absent answer only for the quiet call', async () => {
    const bridge = { invoke: async () => Promise.reject('Command x not found'), listen: () => 1, unlisten: () => undefined };
    vi.stubGlobal('window', { __KORVU_BRIDGE__: bridge });
    expect(await invokeQuiet('get_schema_info')).toBeUndefined();
    await expect(invoke('get_schema_info')).rejects.toBe('Command x not found');
  });
});
