export type PlatformKind = 'windows' | 'macos' | 'linux' | 'web';

/** Which desktop family the page runs on, judged from the user-agent text alone. */
export function platformKind(userAgent: string | null | undefined): PlatformKind {
  if (!userAgent) return 'web';
  if (/mac|iphone|ipad|ipod/i.test(userAgent)) return 'macos';
  if (/windows/i.test(userAgent)) return 'windows';
  if (/linux|x11/i.test(userAgent)) return 'linux';
  return 'web';
}

export function currentPlatformKind(): PlatformKind {
  return platformKind(typeof navigator === 'undefined' ? null : navigator.userAgent);
}
