import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { DataTable, type DataColumn, type DataTableProps } from './DataTable';

type Row = { id: string; name: string; open?: boolean };
const columns: DataColumn<Row>[] = [
  { key: 'id', header: 'Id', cell: (r) => r.id },
  { key: 'name', header: 'Name', cell: (r) => r.name, align: 'right' },
];
const draw = (props: Omit<DataTableProps<Row>, 'columns' | 'rowKey'>) =>
  renderToStaticMarkup(createElement(DataTable<Row>, { columns, rowKey: (r: Row) => r.id, ...props }));

describe('DataTable', () => {
  it('draws a header and one row per record, in order, with the row attributes', () => {
    const html = draw({ rows: [{ id: 'a', name: 'Ann' }, { id: 'b', name: 'Zed' }], rowProps: (r) => ({ 'data-row-id': r.id }) });
    expect(html.match(/<th[ >]/g)?.length).toBe(2);
    expect(html.indexOf('Ann')).toBeLessThan(html.indexOf('Zed'));
    expect(html).toContain('data-row-id="b"');
  });

  it.each([
    ['a text', 'Nothing here yet.', true],
    ['nothing without an empty text', undefined, false],
  ])('shows %s when there are no rows', (_, empty, shown) => {
    const html = draw({ rows: [], empty });
    expect(html.includes('Nothing here yet.')).toBe(shown);
    expect(/colspan="2"/i.test(html)).toBe(shown);
  });

  it('puts an opened detail under its record across every column', () => {
    const html = draw({
      rows: [{ id: 'a', name: 'Ann', open: true }, { id: 'b', name: 'Zed' }],
      detail: (r) => (r.open ? createElement('i', null, `details of ${r.id}`) : null),
    });
    expect(html.match(/details of/g)?.length).toBe(1);
    expect(html.indexOf('details of')).toBeLessThan(html.indexOf('Zed'));
  });

  it('styles a body cell from its row, and the header only as its own style says', () => {
    const toned: DataColumn<Row>[] = [
      { key: 'name', header: 'Name', cell: (r) => r.name, sx: { color: 'green' }, headerSx: { color: 'blue' }, cellSx: (r) => (r.open ? { color: 'red' } : undefined) },
      { key: 'id', header: 'Id', cell: (r) => r.id, sx: { color: 'purple' } },
    ];
    const html = renderToStaticMarkup(
      createElement(DataTable<Row>, { columns: toned, rowKey: (r: Row) => r.id, rows: [{ id: 'a', name: 'Ann', open: true }, { id: 'b', name: 'Zed' }] }),
    );
    expect(html.match(/color:red/g)?.length).toBe(1);
    expect(html.match(/color:blue/g)?.length).toBe(1);
    expect(html).not.toContain('color:green');
    // Each style is one class: the purple one marks the two body cells and no header cell.
    const purple = html.match(/\.(css-[\w-]+)\{[^}]*color:purple/)?.[1];
    expect(purple).toBeTruthy();
    const cellsWith = (tag: string) => (html.match(new RegExp(`<${tag}[^>]*class="[^"]*${purple}[^"]*"`, 'g')) ?? []).length;
    expect([cellsWith('th'), cellsWith('td')]).toEqual([0, 2]);
  });
});
