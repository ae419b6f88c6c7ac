import { describe, expect, it } from 'vitest';
import { errorValueText, explainError, sqlErrorPosition } from './errorExplainer';

describe('explainError classifies error texts by the first matching rule', () => {
  it.each([
    ['HTTP 401 Unauthorized', 'auth.invalid_credentials', 'Authentication failed'],
    ['server said UNAUTHORIZED', 'auth.invalid_credentials', 'Authentication failed'],
    ['status 403', 'auth.forbidden', 'Access denied'],
    ['Forbidden: bucket policy', 'auth.forbidden', 'Access denied'],
    ['GET /items -> 404', 'resource.not_found', "Couldn't find that"],
    // A command this build lacks is not a wrong URL or name.
    ['Command list_pipeline_specs not found', 'app.not_available', 'Not available in this build yet'],
    ['Command submit_dataproc_job not found', 'app.not_available', 'Not available in this build yet'],
    ['Binder Error: Referenced column "x" not found in FROM clause!\nCandidate bindings: "a"', 'sql.engine_error', "The engine couldn't run this SQL"],
    ['Connection profile \'x\' not found', 'resource.not_found', "Couldn't find that"],
    ['query timed out after 30 s', 'network.timeout', 'Request timed out'],
    ['Timeout was reached', 'network.timeout', 'Request timed out'],
    ['could not connect: Connection refused', 'network.unreachable', 'Cannot reach the host'],
    ['DNS lookup failed', 'network.unreachable', 'Cannot reach the host'],
    ['network is unreachable', 'network.unreachable', 'Cannot reach the host'],
    ['payload is 3 MB, over the 1 MB limit', 'kb.payload_too_large', 'Saved item is too large'],
    ['JSON pointer /data matched nothing', 'rest.json_pointer_miss', "JSON pointer didn't match"],
    ['resolution must be one of keep_mine, use_remote, merge', 'sync.bad_resolution', 'Pick a valid resolution'],
    ['AWS Glue runtarget requires the feature', 'runtarget.glue_disabled', "AWS Glue isn't enabled in this build"],
    ['unsupported expectation: expect_magic', 'dq.unsupported_expectation', 'Data-quality check not supported yet'],
    ['SSL SYSCALL error', 'network.tls', 'TLS / certificate problem'],
    ['certificate verify failed', 'network.tls', 'TLS / certificate problem'],
    ['Parser Error: syntax error at or near "FORM"', 'sql.syntax', 'SQL syntax error'],
    ['engine_not_configured', 'engine_not_configured', 'No data source connected yet'],
    ['No engine configured. Configure a directory first', 'engine_not_configured', 'No data source connected yet'],
    ['relation "sales" does not exist', 'internal.unclassified', 'Something went wrong'],
    // Earlier rules win: a 401 that also timed out is an authentication problem.
    ['401 after timeout', 'auth.invalid_credentials', 'Authentication failed'],
    // Numbers only count as whole words.
    ['row 4010 of 14030', 'internal.unclassified', 'Something went wrong'],
  ])('%s', (text, code, title) => {
    const x = explainError(text);
    expect([x.code, x.title]).toEqual([code, title]);
    expect(x.raw).toBe(text);
  });

  it('uses the error text itself as the body where the rule says so', () => {
    expect(explainError('syntax error at end of input').body).toBe('syntax error at end of input');
    expect(explainError('payload is too big for the limit').body).toBe('payload is too big for the limit');
    const other = explainError('relation does not exist');
    expect(other).toMatchObject({
      body: 'relation does not exist',
      hint: 'If this keeps happening, copy the message and report it.',
    });
  });

  // The engine's own layout: the message, a blank line, "LINE n: " with the SQL, and a caret under the fault.
  const binder = 'Binder Error: Referenced column "nope" not found in FROM clause!\nCandidate bindings: "region"\n\nLINE 1: SELECT nope FROM sales\n               ^';
  it.each<[string, string, { line: number; column: number | null } | null, string]>([
    ['a binder error', binder, { line: 1, column: 8 }, 'At line 1, column 8 of the SQL. The message above names the column, table or value at fault.'],
    ['a syntax error on line 2', 'Parser Error: syntax error at or near "FORM"\n\nLINE 2: SELECT 1 FORM t\n                 ^', { line: 2, column: 10 },
      'At line 2, column 10 of the SQL. Check quoting, commas, and table/column names.'],
    ['a window of a long line', 'Binder Error: no such column\n\nLINE 3: ...WHERE x = 1\n                   ^', { line: 3, column: null },
      'At line 3 of the SQL. The message above names the column, table or value at fault.'],
    ['no position given', 'Binder Error: Referenced column "x" not found', null, 'The message above names the column, table or value at fault.'],
  ])('points at the fault in %s', (_name, text, at, hint) => {
    expect(sqlErrorPosition(text)).toEqual(at);
    expect(explainError(text).hint).toBe(hint);
  });

  it('rules without a hint give none', () => {
    expect(explainError('resolution must be one of a, b').hint).toBeUndefined();
  });

  it('takes a structured error as it is', () => {
    const x = explainError({ code: 'dq.x', message: 'Rule failed', hint: 'Fix it', doc_url: 'https://example.org/doc' });
    expect(x).toEqual({ code: 'dq.x', title: 'Rule failed', body: 'Rule failed', hint: 'Fix it', link: 'https://example.org/doc', raw: 'Rule failed' });
  });

  it('reads any other value as text', () => {
    expect(errorValueText(undefined)).toBe('Unknown error');
    expect(errorValueText(null)).toBe('Unknown error');
    expect(errorValueText(new Error('HTTP 403'))).toBe('HTTP 403');
    expect(errorValueText(42)).toBe('42');
    expect(explainError(new Error('connection refused')).code).toBe('network.unreachable');
    // An object without code and message is classified by its JSON text.
    expect(explainError({ status: 401 }).code).toBe('auth.invalid_credentials');
    expect(explainError(undefined)).toMatchObject({ code: 'internal.unclassified', body: 'Unknown error' });
  });
});
