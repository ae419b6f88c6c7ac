// The explainer panel rendered to markup: which parts it shows for which error.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { ErrorExplainer, type ErrorExplainerProps } from './ErrorExplainer';

/** The panel's visible text: style sheets and tags dropped. */
const shown = (props: ErrorExplainerProps) =>
  renderToStaticMarkup(createElement(ErrorExplainer, props))
    .replace(/<style[^>]*>[\s\S]*?<\/style>/g, ' ')
    .replace(/<[^>]+>/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();

describe('ErrorExplainer panel', () => {
  it('shows nothing without an error', () => {
    expect(renderToStaticMarkup(createElement(ErrorExplainer, { error: null }))).toBe('');
    expect(renderToStaticMarkup(createElement(ErrorExplainer, { error: undefined }))).toBe('');
  });

  it.each<[string, ErrorExplainerProps, string[], string[]]>([
    [
      'title, body, hint and the core text',
      { error: 'HTTP 401 Unauthorized' },
      ['Authentication failed', 'The credentials were rejected.', 'Try this: Double-check the username, password, or token.', 'HTTP 401 Unauthorized'],
      ['Learn more', 'Retry'],
    ],
    ['compact: title and hint only', { error: 'HTTP 401 Unauthorized', compact: true }, ['Authentication failed', 'Try this:'], ['The credentials were rejected.']],
    [
      'a body equal to the title is shown once',
      { error: { code: 'dq.x', message: 'Rule failed', hint: 'Fix it' } },
      ['Rule failed Try this: Fix it'],
      ['Rule failed Rule failed'],
    ],
    [
      'a link comes with its hint',
      { error: { code: 'dq.x', message: 'Rule failed', hint: 'Fix it', doc_url: 'https://example.org/d' } },
      ['Try this: Fix it Learn more'],
      [],
    ],
    ['a link without a hint is still offered', { error: { code: 'dq.x', message: 'Rule failed', doc_url: 'https://example.org/d' } }, ['Learn more'], ['Try this:']],
    [
      "the caller's action and Retry",
      { error: 'connection refused', onRetry: () => {}, action: { label: 'Open settings', onClick: () => {} } },
      ['Cannot reach the host', 'Open settings Retry'],
      [],
    ],
    [
      'an unexplained text is shown once, as the core wrote it',
      { error: 'boom: the engine stopped' },
      ['Something went wrong', 'boom: the engine stopped'],
      ['boom: the engine stopped boom'],
    ],
    [
      'a long engine message is folded to its first lines with a switch',
      { error: 'query_execution_failed: Binder Error: column "x" not found\nCandidate bindings: "a"\n\nLINE 1: SELECT x\n               ^' },
      ['Candidate bindings', 'Show full message'],
      ['LINE 1'],
    ],
    ['a missing command says so calmly', { error: 'Command list_dq_rules not found' }, ['Not available in this build yet'], ['Verify the URL']],
  ])('%s', (_, props, present, absent) => {
    const text = shown(props);
    for (const p of present) expect(text).toContain(p);
    for (const a of absent) expect(text).not.toContain(a);
  });
});
