// Markdown as the page shows it: notebook cells, chat answers and help topics.
import { Fragment, type ReactNode } from 'react';
import { Box } from '@mui/material';
import { parseMarkdown, type Inline } from '../lib/markdown';

function renderInline(spans: Inline[]): ReactNode {
  return spans.map((s, i) => {
    switch (s.kind) {
      case 'code':
        return <code key={i}>{s.text}</code>;
      case 'bold':
        return <strong key={i}>{s.text}</strong>;
      case 'italic':
        return <em key={i}>{s.text}</em>;
      case 'link':
        return (
          <a key={i} href={s.href} target="_blank" rel="noopener noreferrer">
            {s.text}
          </a>
        );
      default:
        return <Fragment key={i}>{s.text}</Fragment>;
    }
  });
}

export function MarkdownView(props: { source: string }) {
  return (
    <Box sx={{ fontSize: 14, '& pre': { bgcolor: 'action.hover', p: 1, borderRadius: 1, overflow: 'auto' }, '& blockquote': { borderLeft: 3, borderColor: 'divider', m: 0, pl: 1.5, color: 'text.secondary' } }}>
      {parseMarkdown(props.source).map((b, i) => {
        switch (b.kind) {
          case 'code':
            return (
              <pre key={i} data-language={b.language || undefined}>
                <code>{b.text}</code>
              </pre>
            );
          case 'heading': {
            const Tag = `h${b.level}` as 'h1';
            return <Tag key={i}>{renderInline(b.inline)}</Tag>;
          }
          case 'quote':
            return <blockquote key={i}>{renderInline(b.inline)}</blockquote>;
          case 'ul':
            return (
              <ul key={i}>
                {b.items.map((it, j) => (
                  <li key={j}>{renderInline(it)}</li>
                ))}
              </ul>
            );
          case 'ol':
            return (
              <ol key={i}>
                {b.items.map((it, j) => (
                  <li key={j}>{renderInline(it)}</li>
                ))}
              </ol>
            );
          default:
            return <p key={i}>{renderInline(b.inline)}</p>;
        }
      })}
    </Box>
  );
}
