// The identity panel's words for who is signed in, through what and when.

const ISSUERS: ReadonlyArray<[RegExp, string]> = [
  [/^https:\/\/accounts\.google\.com\/?$/, 'Google'],
  [/^https:\/\/login\.microsoftonline\.com\//, 'Microsoft'],
  [/^https:\/\/github\.com\/?$/, 'GitHub'],
];

/** Google, Microsoft or GitHub for their sign-in services' issuers; any other issuer as it is. */
export function providerName(issuer: string | null | undefined): string {
  const text = issuer ?? '';
  for (const [re, name] of ISSUERS) if (re.test(text)) return name;
  return text;
}

/** "just now", "{m} min ago", "{h} hr ago", "{d} day(s) ago"; a value that is not a date as it is. */
export function lastActive(value: string | null | undefined, now: number): string {
  const text = value ?? '';
  const at = Date.parse(text);
  if (!text || Number.isNaN(at)) return text;
  const minutes = Math.floor(Math.max(0, now - at) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hr ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? '1 day ago' : `${days} days ago`;
}
