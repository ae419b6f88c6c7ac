import { describe, expect, it } from 'vitest';
import { platformKind } from './platform';
import { adoptBridgeKey, BRIDGE_KEY_STORAGE, splitFragmentKey } from './key';
import { readEnvelope } from './envelope';
import { makeStreamRequestId } from './sqlStream';

describe('platformKind', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'macos'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0)', 'macos'],
    ['mozilla/5.0 (ipod touch)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'linux'],
    ['SOMETHING LINUX', 'linux'],
    // "Mac" wins over everything else that might also be in the text.
    ['Windows Mac Linux', 'macos'],
    ['Windows; Linux', 'windows'],
    ['curl/8.0', 'web'],
    ['', 'web'],
    [null, 'web'],
    [undefined, 'web'],
  ])('%s -> %s', (ua, kind) => {
    expect(platformKind(ua)).toBe(kind);
  });
});

describe('splitFragmentKey', () => {
  it.each([
    ['#k=abc_DEF-123', 'abc_DEF-123', ''],
    ['k=abc', 'abc', ''],
    ['#k=abc&view=home', 'abc', '#view=home'],
    ['#view=home&k=abc', 'abc', '#view=home'],
    ['#k=abc&k=other', 'abc', ''],
    ['', null, ''],
    ['#', null, '#'],
    ['#view=home', null, '#view=home'],
    // A key with characters outside base64url is not taken (it would go into a header).
    ['#k=a%0Db', null, '#k=a%0Db'],
    ['#k=', null, '#k='],
  ])('%s', (hash, key, rest) => {
    expect(splitFragmentKey(hash)).toEqual({ key, rest });
  });
});

class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, v);
  }
}

class BrokenStorage {
  getItem(): string | null {
    throw new Error('denied');
  }
  setItem(): void {
    throw new Error('denied');
  }
}

function fakeHistory() {
  const calls: string[] = [];
  return { calls, state: { page: 1 }, replaceState: (_s: unknown, _t: string, url?: string | URL | null) => void calls.push(String(url)) };
}

describe('adoptBridgeKey', () => {
  it('takes the key from the fragment, stores it and cleans the address bar', () => {
    const storage = new MemoryStorage();
    const history = fakeHistory();
    const key = adoptBridgeKey({ location: { hash: '#k=KEY1&x=1', pathname: '/app', search: '?q=2' }, storage, history });
    expect(key).toBe('KEY1');
    expect(storage.getItem(BRIDGE_KEY_STORAGE)).toBe('KEY1');
    expect(history.calls).toEqual(['/app?q=2#x=1']);
  });

  it('falls back to the stored key after a reload and leaves the address bar alone', () => {
    const storage = new MemoryStorage();
    storage.setItem(BRIDGE_KEY_STORAGE, 'STORED');
    const history = fakeHistory();
    expect(adoptBridgeKey({ location: { hash: '', pathname: '/', search: '' }, storage, history })).toBe('STORED');
    expect(history.calls).toEqual([]);
  });

  it('prefers a fresh fragment key over a stored one', () => {
    const storage = new MemoryStorage();
    storage.setItem(BRIDGE_KEY_STORAGE, 'OLD');
    const key = adoptBridgeKey({ location: { hash: '#k=NEW', pathname: '/', search: '' }, storage, history: fakeHistory() });
    expect(key).toBe('NEW');
    expect(storage.getItem(BRIDGE_KEY_STORAGE)).toBe('NEW');
  });

  it('ignores a stored value that is not a key', () => {
    const storage = new MemoryStorage();
    storage.setItem(BRIDGE_KEY_STORAGE, 'bad\r\nvalue');
    expect(adoptBridgeKey({ location: { hash: '', pathname: '/', search: '' }, storage, history: null })).toBeNull();
  });

  it('survives storage that throws', () => {
    const storage = new BrokenStorage();
    expect(adoptBridgeKey({ location: { hash: '#k=K', pathname: '/', search: '' }, storage, history: fakeHistory() })).toBe('K');
    expect(adoptBridgeKey({ location: { hash: '', pathname: '/', search: '' }, storage, history: null })).toBeNull();
  });
});

describe('readEnvelope', () => {
  it.each([
    [200, '{"ok":true,"value":"hi"}', 'hi'],
    [200, '{"ok":true,"value":{"a":[1,2]}}', { a: [1, 2] }],
    [200, '{"ok":true,"value":null}', null],
    [200, '{"ok":true}', null],
    [200, '{"ok":true,"value":false}', false],
  ])('%i %s resolves', (status, body, value) => {
    expect(readEnvelope(status, body)).toEqual(value);
  });

  it.each([
    [200, '{"ok":false,"error":"Command nope not found"}', 'Command nope not found'],
    [401, '{"ok":false,"error":"missing or wrong bridge key"}', 'missing or wrong bridge key'],
    [200, '{"ok":false,"error":{"code":3}}', '{"code":3}'],
    [502, '<html>bad gateway</html>', 'The Korvudb bridge answered HTTP 502 without a readable answer'],
    [200, '"just text"', 'The Korvudb bridge answered HTTP 200 without a readable answer'],
    [404, '', 'The Korvudb bridge answered HTTP 404 without a readable answer'],
  ])('%i %s rejects with a text', (status, body, text) => {
    let thrown: unknown;
    try {
      readEnvelope(status, body);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBe(text);
  });
});

describe('makeStreamRequestId', () => {
  it.each([0.123456789, 0.5, 0, 0.999999999])('has seven base-36 characters for random %f', (r) => {
    const id = makeStreamRequestId(1700000000000, () => r);
    expect(id).toMatch(/^sql_stream_1700000000000_[0-9a-z]{7}$/);
  });
});
