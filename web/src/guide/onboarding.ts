// What onboarding hands to the rest of the page: the connector its Connect
// step opens, and the first question it asks about the tables just mounted.

/** The core's connector for files in a local folder. */
export const LOCAL_CONNECTOR_ID = 'local';

/** A first question that names a mounted table, so the answer is about the user's own data. */
export function sampleQuestion(tables: readonly string[]): string {
  const named = tables.filter((t) => t.trim() !== '');
  if (named.length === 0) return 'What tables do I have, and what is in them?';
  if (named.length === 1) return `How many rows are in ${named[0]}, and what do they look like?`;
  return `How many rows are in ${named[0]} and in ${named[1]}?`;
}

/** The name a mounted folder goes by: its last path part. */
export function folderLabel(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/**
 * Which first-start dialog shows now: the introduction first, then onboarding once the
 * introduction is closed, never both (the second would sit under the first, unread).
 * Onboarding that stepped aside for the Sources wizard shows nothing.
 */
export function firstStartDialog(s: { introOpen: boolean; onboardingOpen: boolean; onboardingAway: boolean }): 'intro' | 'onboarding' | null {
  if (s.introOpen) return 'intro';
  if (s.onboardingOpen && !s.onboardingAway) return 'onboarding';
  return null;
}
