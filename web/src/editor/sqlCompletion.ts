// Names of the active source offered while SQL is typed. The editor's own
// keyword list matches loosely (any letters in order), so on its own "ord"
// offers the keywords "order" and "ordinality" before the table `orders`, and
// "city" fuzzily matches "specifictype". Names that start with the typed word
// come first; keywords follow.

export interface SqlNames {
  /** Tables of the active source, then any other known datasets. */
  tables: readonly string[];
  /** Column names by table. */
  columns: ReadonlyMap<string, readonly { name: string }[]>;
}

export interface NameOption {
  label: string;
  /** The editor's icon names: a table shows as a type, a column as a property. */
  type: 'type' | 'property';
  detail?: string;
}

export interface NameRequest {
  /** Where the replaced word starts, as an offset into the text before the cursor. */
  from: number;
  options: NameOption[];
}

// The word before the cursor, optionally qualified by a table ("orders.ci").
const QUALIFIED = /([A-Za-z_][\w$]*)\.([\w$]*)$/;
const WORD = /[A-Za-z_][\w$]*$/;
// After these a table name is the likely next word.
const TABLE_CONTEXT = /\b(from|join|into|update|table)\s+(?:[\w$]+\s*,\s*)*[\w$]*$/i;

const startsWithFolded = (label: string, typed: string) => label.toLowerCase().startsWith(typed.toLowerCase());
const byName = (a: NameOption, b: NameOption) => a.label.localeCompare(b.label, 'en');

/**
 * The names to offer for `before` (the text from the line's start to the
 * cursor), each starting with the typed word (case ignored). Null when no
 * word is being typed and the list was not asked for explicitly.
 */
export function nameOptions(before: string, names: SqlNames, explicit = false): NameRequest | null {
  const qualified = QUALIFIED.exec(before);
  if (qualified) {
    const table = [...names.columns.keys()].find((t) => t.toLowerCase() === qualified[1].toLowerCase());
    if (!table) return null;
    const typed = qualified[2];
    const options = (names.columns.get(table) ?? [])
      .filter((c) => startsWithFolded(c.name, typed))
      .map((c): NameOption => ({ label: c.name, type: 'property', detail: table }))
      .sort(byName);
    return options.length ? { from: before.length - typed.length, options } : null;
  }
  const typed = WORD.exec(before)?.[0] ?? '';
  if (!typed && !explicit) return null;
  const tables: NameOption[] = [];
  const seen = new Set<string>();
  for (const t of names.tables) {
    if (seen.has(t) || !startsWithFolded(t, typed)) continue;
    seen.add(t);
    tables.push({ label: t, type: 'type' });
  }
  const columns = new Map<string, string[]>();
  for (const [table, cols] of names.columns) {
    for (const c of cols) if (startsWithFolded(c.name, typed)) columns.set(c.name, [...(columns.get(c.name) ?? []), table]);
  }
  const columnOptions: NameOption[] = [...columns].map(([label, owners]) => ({
    label,
    type: 'property',
    detail: owners.length === 1 ? owners[0] : `${owners.length} tables`,
  }));
  tables.sort(byName);
  columnOptions.sort(byName);
  const options = TABLE_CONTEXT.test(before) ? [...tables, ...columnOptions] : [...columnOptions, ...tables];
  return options.length ? { from: before.length - typed.length, options } : null;
}

/**
 * Whether Enter may take the highlighted suggestion: only one that starts
 * with the word typed (case ignored). A word the list only loosely matches
 * keeps what was typed and Enter breaks the line.
 */
export function enterAccepts(label: string, before: string): boolean {
  const typed = WORD.exec(before)?.[0] ?? '';
  return startsWithFolded(label, typed);
}
