import { describe, expect, it } from 'vitest';
import { avatarLetter, resolveActiveWorkspaceId, workspaceInitials } from './names';

describe('identity texts', () => {
  const ws = { workspace_id: 'w1', name: 'Marketing analytics' };
  it.each([
    [{ display_name: 'Ada Lovelace Byron' }, ws, 'AL'],
    [{ display_name: '  ', email: 'ada@example.com' }, ws, 'A'],
    [null, ws, 'MA'],
    [{}, null, 'W'],
    [{ display_name: 'émile zola' }, null, 'ÉZ'],
  ])('initials of %j in %j', (identity, workspace, initials) => expect(workspaceInitials(identity, workspace)).toBe(initials));

  it.each([['Signed in', 'S'], ['zoë', 'Z'], ['   ', '?'], ['', '?']])('avatar of %j', (t, l) => expect(avatarLetter(t)).toBe(l));

  it('picks the active workspace from the core, the identity, then the first listed', () => {
    const list = [ws, { workspace_id: 'w2', name: 'Two' }];
    expect(resolveActiveWorkspaceId('w2', { active_workspace_id: 'w1' }, list)).toBe('w2');
    expect(resolveActiveWorkspaceId(null, { active_workspace_id: 'w9' }, list)).toBe('w9');
    expect(resolveActiveWorkspaceId(null, null, list)).toBe('w1');
    expect(resolveActiveWorkspaceId(null, null, [])).toBeNull();
  });
});
