/**
 * Reads the loopback bridge's answer: `{"ok":true,"value":...}` resolves to
 * the value, `{"ok":false,"error":"..."}` throws the error text. Anything else
 * throws a text that names the HTTP status, so a caller always gets a string.
 */
export function readEnvelope(status: number, bodyText: string): unknown {
  let envelope: unknown;
  try {
    envelope = JSON.parse(bodyText);
  } catch {
    throw `The Korvudb bridge answered HTTP ${status} without a readable answer`;
  }
  if (envelope !== null && typeof envelope === 'object') {
    const e = envelope as { ok?: unknown; value?: unknown; error?: unknown };
    if (e.ok === true) return e.value === undefined ? null : e.value;
    if (e.ok === false) throw typeof e.error === 'string' ? e.error : JSON.stringify(e.error ?? null);
  }
  throw `The Korvudb bridge answered HTTP ${status} without a readable answer`;
}
