/** Core timestamps come as UTC "date time" texts; an unreadable one gives null. */
export function parseUtc(text: string | null | undefined): number | null {
  if (!text) return null;
  let iso = text.trim().replace(' ', 'T');
  if (!/[zZ]$|[+-]\d\d:?\d\d$/.test(iso)) iso += 'Z';
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : t;
}

const SHORT_DATE: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric' };
const SHORT_DATE_TIME: Intl.DateTimeFormatOptions = { ...SHORT_DATE, hour: 'numeric', minute: '2-digit' };

/**
 * A core time as a short local date ("Dec 19, 2026"). The core writes times
 * without a zone in UTC, so they are read as UTC; a text that does not read
 * as a time shows as it came, and a missing one as "—".
 */
export function shortDate(text: string | null | undefined): string {
  if (!text) return '—';
  const t = parseUtc(text);
  return t === null ? text : new Date(t).toLocaleDateString('en-US', SHORT_DATE);
}

/** A moment in Unix milliseconds as a short local date and time. */
export function shortDateTime(ms: number): string {
  return new Date(ms).toLocaleString('en-US', SHORT_DATE_TIME);
}
