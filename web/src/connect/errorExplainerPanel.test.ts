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
  ])('%s', (_, props, present, absent) => {
    const text = shown(props);
    for (const p of present) expect(text).toContain(p);
    for (const a of absent) expect(text).not.toContain(a);
  });
});
