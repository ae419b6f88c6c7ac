// Turns an error of the core into words a user can act on: a stable code, a
// title, a body and a hint. Shared by the connection dialog and other views.

export interface Explanation {
  code: string;
  title: string;
  body: string;
  hint?: string;
  link?: string;
  /** The text the explanation was made from, so the panel can still show the core's own words. */
  raw: string;
}

interface Rule {
  pattern: RegExp;
  code: string;
  title: string;
  /** null: the body is the error text itself. */
  body: string | null;
  hint?: string;
}

// Order matters: the first rule that matches wins.
const RULES: readonly Rule[] = [
  {
    pattern: /\b401\b|unauthorized/i,
    code: 'auth.invalid_credentials',
    title: 'Authentication failed',
    body: 'The credentials were rejected.',
    hint: 'Double-check the username, password, or token.',
  },
  {
    pattern: /\b403\b|forbidden/i,
    code: 'auth.forbidden',
    title: 'Access denied',
    body: "Authentication worked but this account isn't allowed here.",
    hint: 'Ask an admin to grant access, or switch accounts.',
  },
  {
    // The core answers this for a command this build does not register: nothing
    // the user typed is wrong, so no hint to check a URL or a name.
    pattern: /^\s*Command \S+ not found\s*$/,
    code: 'app.not_available',
    title: 'Not available in this build yet',
    body: "This build of Korvudb can't do that yet.",
  },
  {
    pattern: /binder error|catalog error|conversion error|invalid input error/i,
    code: 'sql.engine_error',
    title: "The engine couldn't run this SQL",
    body: null,
    // The engine's message stands above the hint in the panel.
    hint: 'The message above names the column, table or value at fault.',
  },
  {
    pattern: /\b404\b|not found/i,
    code: 'resource.not_found',
    title: "Couldn't find that",
    body: "The resource doesn't exist or has been moved.",
    hint: 'Verify the URL, table name, or dataset id.',
  },
  {
    pattern: /timed out|timeout/i,
    code: 'network.timeout',
    title: 'Request timed out',
    body: "The remote service didn't respond in time.",
    hint: 'Try again, or check your network/VPN.',
  },
  {
    pattern: /dns|connection refused|unreachable/i,
    code: 'network.unreachable',
    title: 'Cannot reach the host',
    body: "We couldn't open a connection.",
    hint: 'Check the hostname, port, and your network/VPN.',
  },
  {
    pattern: /payload is.*limit/is,
    code: 'kb.payload_too_large',
    title: 'Saved item is too large',
    body: null,
    hint: 'Trim the payload or split it across rows.',
  },
  {
    pattern: /json pointer/i,
    code: 'rest.json_pointer_miss',
    title: "JSON pointer didn't match",
    body: "The pointer you set doesn't lead anywhere in the response.",
    hint: 'Try /value, /data, /results, or leave it blank to auto-detect.',
  },
  {
    pattern: /resolution must be one of/i,
    code: 'sync.bad_resolution',
    title: 'Pick a valid resolution',
    body: 'Conflict resolution must be Keep mine, Use remote, or Merge.',
  },
  {
    pattern: /aws glue runtarget requires/i,
    code: 'runtarget.glue_disabled',
    title: "AWS Glue isn't enabled in this build",
    body: 'This binary was built without the Glue feature.',
    hint: 'Rebuild with --features run_target_aws_glue, or pick a different run target.',
  },
  {
    pattern: /unsupported expectation/i,
    code: 'dq.unsupported_expectation',
    title: 'Data-quality check not supported yet',
    body: "We don't know how to evaluate that expectation type.",
    hint: 'Pick from Not null, Unique, Row count min/max, or write a SQL assertion.',
  },
  {
    pattern: /ssl|tls|certificate/i,
    code: 'network.tls',
    title: 'TLS / certificate problem',
    body: "We couldn't establish a secure connection.",
    hint: 'Verify the SSL mode setting and any custom CA chain.',
  },
  {
    pattern: /syntax error|parse error/i,
    code: 'sql.syntax',
    title: 'SQL syntax error',
    body: null,
    hint: 'Check quoting, commas, and table/column names.',
  },
  {
    pattern: /engine_not_configured|no engine configured|configure a directory first|mount a data volume/i,
    code: 'engine_not_configured',
    title: 'No data source connected yet',
    body: 'Catalog datasets are metadata — to run SQL we need a physical engine (e.g. a local folder or a database connection).',
    hint: 'Open Connect and mount a folder or configure a database. Then reload this view.',
  },
];

/** The text of any error value: the text itself, an error's message, anything else as text. */
export function errorValueText(error: unknown): string {
  if (error === null || error === undefined) return 'Unknown error';
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object') {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

function structured(error: unknown): Explanation | null {
  if (!error || typeof error !== 'object' || error instanceof Error) return null;
  const e = error as Record<string, unknown>;
  if (typeof e.code !== 'string' || typeof e.message !== 'string') return null;
  return {
    code: e.code,
    title: e.message,
    body: e.message,
    hint: typeof e.hint === 'string' ? e.hint : undefined,
    link: typeof e.doc_url === 'string' ? e.doc_url : undefined,
    raw: e.message,
  };
}

/**
 * Where in the SQL an engine error points, from the engine's "LINE n: <sql>" line
 * and the caret under it. The column is left out when the engine shows only a
 * window of a long line (it starts with "..."), where the caret's place says nothing.
 */
export function sqlErrorPosition(text: string): { line: number; column: number | null } | null {
  const m = /^LINE (\d+): (.*)\n( *)\^/m.exec(text);
  if (!m) return null;
  const line = Number(m[1]);
  const prefix = `LINE ${m[1]}: `.length;
  const column = m[2].startsWith('...') || m[3].length < prefix ? null : m[3].length - prefix + 1;
  return { line, column };
}

function positionText(p: { line: number; column: number | null }): string {
  return p.column === null ? `At line ${p.line} of the SQL.` : `At line ${p.line}, column ${p.column} of the SQL.`;
}

export function explainError(error: unknown): Explanation {
  const direct = structured(error);
  if (direct) return direct;
  const text = errorValueText(error);
  for (const rule of RULES) {
    if (rule.pattern.test(text)) {
      const at = rule.code.startsWith('sql.') ? sqlErrorPosition(text) : null;
      const hint = at && rule.hint ? `${positionText(at)} ${rule.hint}` : rule.hint;
      return { code: rule.code, title: rule.title, body: rule.body ?? text, hint, raw: text };
    }
  }
  return {
    code: 'internal.unclassified',
    title: 'Something went wrong',
    body: text,
    hint: 'If this keeps happening, copy the message and report it.',
    raw: text,
  };
}
