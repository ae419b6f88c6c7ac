// The loopback bridge hands the page its key once, in the URL fragment
// ("#k=<key>"). The page keeps it for the tab's life and takes it out of the
// address bar so it does not end up in bookmarks, history or screenshots.

export const BRIDGE_KEY_STORAGE = 'korvu_bridge_key';

const KEY_SHAPE = /^[A-Za-z0-9_-]+$/;

export interface FragmentKey {
  /** The key found in the fragment, or null. */
  key: string | null;
  /** The fragment without the key ("" when nothing else was in it, else with its "#"). */
  rest: string;
}

/** Splits the key off a location fragment such as "#k=abc" or "#k=abc&view=home". */
export function splitFragmentKey(hash: string): FragmentKey {
  const body = hash.startsWith('#') ? hash.slice(1) : hash;
  if (!body) return { key: null, rest: hash };
  let key: string | null = null;
  const kept: string[] = [];
  for (const part of body.split('&')) {
    if (part.startsWith('k=')) {
      // Every key part leaves the address bar; the first well-formed one is used.
      const value = part.slice(2);
      if (key === null && KEY_SHAPE.test(value)) key = value;
      continue;
    }
    if (part) kept.push(part);
  }
  if (key === null) return { key: null, rest: hash };
  return { key, rest: kept.length ? `#${kept.join('&')}` : '' };
}

export interface KeyEnvironment {
  location: { hash: string; pathname: string; search: string };
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  history: Pick<History, 'replaceState' | 'state'> | null;
}

/**
 * Takes the key from the fragment when it is there (storing it and cleaning
 * the address bar), else the one stored earlier in this tab. Storage that
 * refuses to work only costs the key after a reload.
 */
export function adoptBridgeKey(env: KeyEnvironment): string | null {
  const { key, rest } = splitFragmentKey(env.location.hash);
  if (key !== null) {
    try {
      env.storage?.setItem(BRIDGE_KEY_STORAGE, key);
    } catch {
      /* storage unavailable */
    }
    try {
      env.history?.replaceState(env.history.state, '', `${env.location.pathname}${env.location.search}${rest}`);
    } catch {
      /* the address bar keeps the key; the bridge still works */
    }
    return key;
  }
  try {
    const stored = env.storage?.getItem(BRIDGE_KEY_STORAGE) ?? null;
    return stored && KEY_SHAPE.test(stored) ? stored : null;
  } catch {
    return null;
  }
}
