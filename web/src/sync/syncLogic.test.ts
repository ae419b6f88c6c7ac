import { describe, expect, it } from 'vitest';
import { lastSyncLine, originInput, remoteBranch, syncBadge, syncSnapshot, syncTime } from './syncLogic';

describe('sync badge', () => {
  it.each<[string | null | undefined, string, string]>([
    ['synced', 'Synced', 'success'],
    ['SYNCED', 'Synced', 'success'],
    ['behind', 'Behind', 'warning'],
    ['Conflict', 'Conflict', 'error'],
    ['ahead', 'Ahead', 'info'],
    ['local_only', 'Local only', 'default'],
    ['diverged', 'Local only', 'default'],
    [null, 'Local only', 'default'],
    [undefined, 'Local only', 'default'],
  ])('%s reads %s', (status, label, color) => {
    expect(syncBadge(status)).toEqual({ label, color });
  });
});

describe('saving the origin', () => {
  it.each<[string, string, string, string]>([
    ['  https://example.com/c.git ', 'dev', 'https://example.com/c.git', 'dev'],
    ['https://example.com/c.git', '   ', 'https://example.com/c.git', 'main'],
    ['https://example.com/c.git', '', 'https://example.com/c.git', 'main'],
    ['https://example.com/c.git', ' release ', 'https://example.com/c.git', 'release'],
  ])('url %j branch %j', (url, branch, sentUrl, sentBranch) => {
    expect(originInput(url, branch)).toEqual({ originKind: 'git-native', remoteUrl: sentUrl, branch: sentBranch, strategy: 'git-native' });
  });
});

describe('status lines', () => {
  it('says never for each missing time', () => {
    expect(lastSyncLine(null)).toBe('Last sync: never | Last push: never | Last pull: never');
    const push = new Date(Date.UTC(2026, 0, 2, 3, 4, 5)).toLocaleString();
    expect(lastSyncLine({ last_push_at: '2026-01-02 03:04:05' })).toBe(`Last sync: never | Last push: ${push} | Last pull: never`);
  });
  it.each([
    ['a zone-less core time, read as UTC', '2026-01-02 03:04:05', new Date(Date.UTC(2026, 0, 2, 3, 4, 5)).toLocaleString()],
    ['a time that names its zone', '2026-01-02T03:04:05+02:00', new Date(Date.UTC(2026, 0, 2, 1, 4, 5)).toLocaleString()],
    ['text that is no time', 'yesterday', 'yesterday'],
    ['no time', null, ''],
  ])('shows %s in local time', (_, raw, shown) => {
    expect(syncTime(raw)).toBe(shown);
  });
  it('takes the branch from the status, then the origin, then main', () => {
    expect(remoteBranch({ branch: 'dev' }, { branch: 'x' })).toBe('dev');
    expect(remoteBranch({}, { branch: 'x' })).toBe('x');
    expect(remoteBranch(null, null)).toBe('main');
  });
  it('reads a non-list answer as an empty list and a non-object as none', () => {
    expect(syncSnapshot(null, 'x', { rows: [] }, null)).toEqual({ origin: null, status: null, conflicts: [], audit: [] });
  });
});
