import { describe, expect, it } from 'vitest';
import {
  executorSummary,
  failureSummary,
  missingQueriesNote,
  normaliseDocument,
  queueRequestId,
  questionSpecSql,
  siblingLinks,
  staleLinksNote,
  storedForm,
  configurationChartCount,
  currentDocument,
  defaultStyle,
  type QuestionSpec,
  type Widget,
} from './document';

const NOW = 1_700_000_000_000;
const rnd = () => 0.5;
const w = (over: Partial<Widget>): Widget => ({ id: 'a', sql: 'SELECT 1', chartType: 'bar', title: 'A', loading: false, error: null, styleOverrides: {}, ...over });

describe('question-spec SQL', () => {
  it.each<[string, QuestionSpec, string]>([
    ['browse with columns, ansi', { table: 'sales', mode: 'browse', browseColumns: ['region', 'a"b'], browseLimit: 10 }, 'SELECT "region", "a""b" FROM "sales" LIMIT 10'],
    ['browse, no columns, limit held to 50,000', { table: 'sales', mode: 'browse', browseLimit: 90_000 }, 'SELECT * FROM "sales" LIMIT 50000'],
    ['browse, limit held to 1', { table: 's', mode: 'browse', browseLimit: 0 }, 'SELECT * FROM "s" LIMIT 1'],
    ['bigquery backticks', { table: 'p.d.t`x', mode: 'browse', browseColumns: ['c'], browseLimit: 5, dialect: 'bigquery_backtick' }, 'SELECT `c` FROM `p.d.tx` LIMIT 5'],
    ['no measure: one count, no suffix', { table: 't', summarizeLimit: 20 }, 'SELECT COUNT(*) AS "row_count" FROM "t" ORDER BY "row_count" DESC NULLS LAST LIMIT 20'],
    [
      'two measures, no group: _0 and _1',
      { table: 't', measures: [{ fn: 'sum', column: 'net amount' }, { fn: 'count_distinct', column: 'id' }], summarizeLimit: 5 },
      'SELECT SUM("net amount") AS "sum_net_amount_0", COUNT(DISTINCT "id") AS "distinct_id_1" FROM "t" ORDER BY "sum_net_amount_0" DESC NULLS LAST LIMIT 5',
    ],
    [
      'group and a skipped measure without column, bigquery order',
      { table: 't', groupBy: ['region'], measures: [{ fn: 'avg' }, { fn: 'max', column: '__x__' }], summarizeLimit: 100_000, dialect: 'bigquery_backtick' },
      'SELECT `region`, MAX(`__x__`) AS `max_x_0` FROM `t` GROUP BY `region` ORDER BY `max_x_0` DESC LIMIT 50000',
    ],
    ['unknown function counts rows; non-word column gives col', { table: 't', groupBy: ['g'], measures: [{ fn: 'median', column: '$$' }, { fn: 'count', column: '$$' }] },
      'SELECT "g", COUNT(*) AS "row_count_0", COUNT("$$") AS "count_col_1" FROM "t" GROUP BY "g" ORDER BY "row_count_0" DESC NULLS LAST LIMIT 100'],
  ])('%s', (_n, spec, sql) => expect(questionSpecSql(spec)).toBe(sql));
});

describe('normalise', () => {
  it('takes a bare list as the widgets of a new document with the current mode and palette', () => {
    const doc = normaliseDocument([{ sql: 'SELECT 1' }, { id: 7, title: 'Kept', saved_sql_lab_id: 0, question_spec: 'x' }], 'light', 'pastel', NOW, rnd);
    expect(doc.version).toBe(2);
    expect(doc.ui).toEqual({ ...defaultStyle('light', 'pastel') });
    expect(doc.widgets.map((x) => x.title)).toEqual(['Chart 1', 'Kept']);
    expect(doc.widgets[1].id).toMatch(/^w_1700000000000_[0-9a-z]{6}$/);
    expect(doc.widgets[1]).not.toHaveProperty('saved_sql_lab_id');
    expect(doc.widgets[1]).not.toHaveProperty('question_spec');
    expect(doc.widgets[0].error).toBeNull();
  });
  it('merges the ui and its layout over the defaults and keeps meta', () => {
    const doc = normaliseDocument({ version: 3, meta: { name: 'N', createdAt: 'T' }, ui: { palette: 'vibrant', layout: { columns: 3 } }, widgets: [] }, 'dark', 'dark', NOW, rnd);
    expect(doc.version).toBe(3);
    expect(doc.meta).toEqual({ createdAt: 'T', name: 'N', description: null });
    expect(doc.ui.palette).toBe('vibrant');
    expect(doc.ui.layout).toEqual({ columns: 3, gap: 16, cardRadius: 12, shadowIntensity: 2, headerDensity: 'comfortable' });
  });
  it('gives an empty document for anything else', () => {
    expect(normaliseDocument('junk', 'dark', 'x', NOW, rnd).widgets).toEqual([]);
  });
  it('stored form drops results and run state', () => {
    const doc = currentDocument(defaultStyle(), [w({ queryResult: { columns: [], rows: [], row_count: 0 }, loading: true, error: 'e' })], NOW);
    expect(Object.keys(storedForm(doc).widgets[0])).not.toEqual(expect.arrayContaining(['queryResult']));
    expect(storedForm(doc).widgets[0]).not.toHaveProperty('loading');
    expect(storedForm(doc).widgets[0]).not.toHaveProperty('error');
  });
});

describe('notes and summaries', () => {
  it('names missing saved queries and stale links, each once, up to 8', () => {
    const missing = [3, 3, 4].map((id, i) => w({ id: `m${i}`, saved_sql_lab_id: id, error: `Resolve failed: Saved SQL #${id} not found` }));
    expect(missingQueriesNote(missing)).toBe(
      'Some dashboard widgets reference missing SQL Lab queries (#3, #4). Those widgets were skipped; edit widgets to relink or remove stale references.',
    );
    expect(staleLinksNote([w({ saved_sql_lab_id: 9, stale_sql_link: true, title: ' ' })])).toBe(
      'Some SQL Lab-linked dashboard widgets changed since they were added (#9 (Untitled widget)). Refresh used the latest saved SQL text.',
    );
    expect(missingQueriesNote([w({})])).toBeNull();
  });
  it('summarises failures by kind with examples', () => {
    const ws = [
      w({ title: 'R', error: 'Resolve failed: x' }),
      w({ title: 'G', error: 'invalid_sql: SQL did not pass safety checks' }),
      w({ title: 'E1', error: 'Binder Error' }),
      w({ title: '', error: 'boom' }),
      w({ title: 'ok' }),
    ];
    expect(failureSummary(ws)).toBe(
      'Dashboard refresh completed with 4 failed widgets (resolve 1, guardrail 1, execution 2). Check widget errors for details. Examples -> resolve: R | guardrail: G | execution: E1, Untitled widget.',
    );
    expect(failureSummary([w({})])).toBeNull();
  });
  it('writes the executor summary', () => {
    expect(executorSummary([])).toBe('[Executor] Dashboard execution finished with no widgets.');
    expect(executorSummary([w({ title: 'A', queryResult: { columns: ['n'], rows: [[1], [2]], row_count: 5 } }), w({ title: '', error: 'bad' })])).toBe(
      '[Executor] Dashboard execution complete\nSuccess: 1/2 | Failed: 1\nOK 1. A | rows: 5\nERR 2. Widget 2 | bad',
    );
  });
});

describe('sibling links', () => {
  it('links widgets of one table and of one x column, titles once', () => {
    const ws = [
      w({ title: 'A', sql: 'select * from Sales' }),
      w({ title: 'B', sql: 'SELECT 1 FROM sales WHERE x', axisSpec: { x: 'Region', y: [] } }),
      w({ title: 'C', sourceTable: 'other', axisSpec: { x: 'region', y: [] } }),
      w({ title: 'D', sql: 'SELECT 2' }),
    ];
    expect(siblingLinks(ws)).toEqual([['B'], ['A', 'C'], ['B'], []]);
    expect(siblingLinks([ws[0]])).toEqual([[]]);
  });
});

describe('queue request id', () => {
  it('is stable across the clock and changed by a move', () => {
    const at = (t: number, x: number) => storedForm(currentDocument(defaultStyle(), [w({ gridPosition: { x, y: 0, w: 1, h: 1 } })], t));
    expect(queueRequestId(at(1, 0))).toBe(queueRequestId(at(99_999, 0)));
    expect(queueRequestId(at(1, 0))).not.toBe(queueRequestId(at(1, 1)));
    expect(queueRequestId(at(1, 0))).toMatch(/^dashboard-spec:\d+$/);
  });
});

describe('saved configuration chart count', () => {
  it.each([
    ['[{"sql":"a"},{"sql":"b"}]', 2],
    ['{"version":2,"widgets":[{"sql":"a"}]}', 1],
    ['{"widgets":"no"}', 0],
    ['not json', 0],
  ])('%s has %i charts', (text, n) => expect(configurationChartCount(text)).toBe(n));
});
