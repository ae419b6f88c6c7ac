import { describe, expect, it } from 'vitest';
import type { PdfWriter } from './writer';
import { kpiWidgets, writeReport, type ReportDocument, type ReportWidget } from './report';

// Records every text with its page; lines wrap every 40 characters.
function recordingWriter() {
  let page = 1;
  let pages = 1;
  const texts: Array<{ page: number; text: string; x: number; y: number }> = [];
  const images: number[] = [];
  const saved: string[] = [];
  const writer: PdfWriter = {
    pageWidth: 210,
    pageHeight: 297,
    addPage: () => {
      pages++;
      page = pages;
    },
    pageCount: () => pages,
    setPage: (n) => (page = n),
    font: () => undefined,
    textColor: () => undefined,
    drawColor: () => undefined,
    fillColor: () => undefined,
    text: (t, x, y) => {
      for (const [i, line] of (Array.isArray(t) ? t : [t]).entries()) texts.push({ page, text: line, x, y: y + i });
    },
    wrap: (t) => t.match(/.{1,40}/gs) ?? [''],
    line: () => undefined,
    rect: () => undefined,
    roundedRect: () => undefined,
    image: () => images.push(page),
    save: (n) => saved.push(n),
  };
  return { writer, texts, images, saved, pages: () => pages, on: (p: number) => texts.filter((t) => t.page === p).map((t) => t.text) };
}

const widget = (id: string, chartType: string, rows: unknown[][], sql = 'SELECT 1'): ReportWidget => ({
  id,
  title: id,
  chartType,
  sql,
  queryResult: { columns: rows[0]?.map((_, i) => `c${i}`) ?? [], rows, row_count: rows.length },
});

const doc = (widgets: ReportWidget[]): ReportDocument => ({ title: 'T', subtitle: 'S', generatedAtIso: '2026-01-02T03:04:05Z', widgets, palette: 'dark', mode: 'dark' });

const deps = (r: ReturnType<typeof recordingWriter>, insight: (w: ReportWidget) => Promise<string> = async () => '') => ({
  writer: r.writer,
  capture: async (id: string) => (id === 'pic' ? { dataUrl: 'data:', width: 100, height: 50 } : null),
  insight,
  onProgress: () => undefined,
  formatTime: () => 'when',
  formatNumber: (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 2 }),
});

describe('report', () => {
  it('gives five pages for one widget, with footers and the placeholder box', async () => {
    const r = recordingWriter();
    await writeReport(doc([widget('w', 'bar', [['a', 1.234]])]), deps(r));
    expect(r.pages()).toBe(5);
    expect(r.on(5)).toContain('Page 5 of 5');
    expect(r.on(4)).toContain('Chart snapshot unavailable for this widget.');
    expect(r.saved).toEqual(['Korvudb_Premium_Report.pdf']);
    expect(r.on(3)).toContain('1.23');
  });

  it('orders KPI cards by priority, stable among equals, and writes n/a without a number', async () => {
    const ws = [widget('t', 'table', [['x']]), widget('b1', 'bar', [['a', 2]]), widget('big', 'big-number', [[5]]), widget('b2', 'bar', [['a']])];
    expect(kpiWidgets(ws).map((w) => w.id)).toEqual(['big', 'b1', 'b2', 't']);
    const r = recordingWriter();
    await writeReport(doc(ws), deps(r));
    expect(r.on(3).filter((t) => t === 'n/a')).toHaveLength(2);
  });

  it('uses the cleaned insight, or the fixed sentence when the model fails or has no rows', async () => {
    const r = recordingWriter();
    const ws = [widget('pic', 'bar', [['a', 1]]), widget('none', 'bar', []), widget('fails', 'bar', [['a', 1], ['b', 2]])];
    await writeReport(doc(ws), deps(r, async (w) => (w.id === 'pic' ? '## **Up** ```sql\nx\n``` > 10%' : w.id === 'fails' ? Promise.reject(new Error('down')) : '')));
    expect(r.images).toEqual([4]);
    expect(r.on(4)).toContain('Up 10%');
    expect(r.on(5).join('')).toContain('No rows were returned for none. Verify filters and date range before using this chart for decisions.');
    expect(r.on(6).join('')).toContain('fails summarizes 2 records.');
  });

  it('cuts long SQL to six lines and starts a new appendix page past 255 mm', async () => {
    const long = 'Q'.repeat(400);
    const ws = Array.from({ length: 8 }, (_, i) => widget(`w${i}`, 'bar', [[1]], long));
    const r = recordingWriter();
    await writeReport(doc(ws), deps(r));
    const appendix = r.texts.filter((t) => t.page >= 12 && t.text.startsWith('QQQQ'));
    expect(appendix.length).toBe(8 * 6);
    expect(r.pages()).toBeGreaterThan(12);
    expect(r.on(13)).toContain('Appendix');
  });
});
