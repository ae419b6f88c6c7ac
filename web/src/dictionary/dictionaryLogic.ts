// The business glossary as the dictionary dialog reads and writes it.

export interface GlossaryEntry {
  id: number | string;
  term: string;
  definition: string;
  created_at: string;
}

/** The core's list, in its own order (by term); rows without a text term are skipped. */
export function parseGlossary(answer: unknown): GlossaryEntry[] {
  if (!Array.isArray(answer)) return [];
  const out: GlossaryEntry[] = [];
  for (const row of answer) {
    if (!row || typeof row !== 'object') continue;
    const r = row as Record<string, unknown>;
    if (typeof r.term !== 'string') continue;
    out.push({
      id: typeof r.id === 'number' || typeof r.id === 'string' ? r.id : r.term,
      term: r.term,
      definition: typeof r.definition === 'string' ? r.definition : '',
      created_at: typeof r.created_at === 'string' ? r.created_at : '',
    });
  }
  return out;
}

/**
 * Whether "Save" may be pressed. The texts go to the core as typed: a term of
 * blanks is a term (the core stores terms exactly), so only emptiness blocks.
 */
export function canSaveDefinition(term: string, definition: string, saving: boolean): boolean {
  return !saving && term.length > 0 && definition.length > 0;
}

export function addArgs(term: string, definition: string): { term: string; definition: string } {
  return { term, definition };
}
