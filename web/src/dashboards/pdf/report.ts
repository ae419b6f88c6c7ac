// The executive report of a dashboard: cover, contents, KPI cards, one page
// per widget with its chart picture and insight, and the SQL appendix.

import type { QueryResult } from '../../charts/profile';
import { toNumber } from '../../charts/profile';
import type { PdfWriter, Rgb } from './writer';

export interface ReportWidget {
  id: string;
  title: string;
  chartType: string;
  sql: string;
  queryResult?: QueryResult | null;
}

export interface ReportDocument {
  title: string;
  subtitle: string;
  generatedAtIso: string;
  widgets: ReportWidget[];
  palette: string;
  mode: string;
}

export interface ReportProgress {
  phase: string;
  detail: string;
  step: number;
  total: number;
}

export interface Picture {
  dataUrl: string;
  width: number;
  height: number;
}

export interface ReportDeps {
  writer: PdfWriter;
  /** The widget's card as a picture, or null when it is not on screen. */
  capture(widgetId: string): Promise<Picture | null>;
  insight(widget: ReportWidget): Promise<string>;
  onProgress(p: ReportProgress): void;
  /** Local date and time text. */
  formatTime(iso: string): string;
  formatNumber(n: number): string;
}

export const DEFAULT_REPORT_NAME = 'Korvudb_Premium_Report.pdf';

const INK: Rgb = [17, 24, 39];
const MUTED: Rgb = [75, 85, 99];
const DIVIDER: Rgb = [214, 219, 228];
const ACCENT: Rgb = [59, 130, 246];
const CARD: Rgb = [247, 249, 252];
const G31: Rgb = [31, 41, 55];
const G55: Rgb = [55, 65, 81];
const G100: Rgb = [100, 116, 139];
const G226: Rgb = [226, 232, 240];
const G231: Rgb = [231, 235, 243];
const M = 16;
const RIGHT = 194;
const WIDTH = 178;

const rowCount = (w: ReportWidget) => {
  const r = w.queryResult;
  if (typeof r?.row_count === 'number') return r.row_count;
  return Array.isArray(r?.rows) ? r!.rows.length : 0;
};

function firstNumber(w: ReportWidget): number | null {
  const row = w.queryResult?.rows?.[0];
  if (!Array.isArray(row)) return null;
  for (const cell of row) {
    const n = toNumber(cell);
    if (n !== null) return n;
  }
  return null;
}

function priority(w: ReportWidget): number {
  const t = w.chartType ?? '';
  const base = t.includes('big-number') ? 10 : t.includes('table') ? 1 : 4;
  return base + (firstNumber(w) !== null ? 2 : 0);
}

/** The six KPI widgets, highest priority first, stable among equals. */
export function kpiWidgets(widgets: readonly ReportWidget[]): ReportWidget[] {
  return widgets
    .map((w, i) => ({ w, i, p: priority(w) }))
    .sort((a, b) => b.p - a.p || a.i - b.i)
    .slice(0, 6)
    .map((x) => x.w);
}

/** The model's insight as plain text: no fenced blocks, no markdown marks, one line. */
export function cleanInsight(text: string): string {
  return text.replace(/```[\s\S]*?```/g, ' ').replace(/[*_`>#-]/g, '').replace(/\s+/g, ' ').trim();
}

export function fallbackInsight(w: ReportWidget, formatNumber: (n: number) => string): string {
  const rows = rowCount(w);
  return rows === 0
    ? `No rows were returned for ${w.title}. Verify filters and date range before using this chart for decisions.`
    : `${w.title} summarizes ${formatNumber(rows)} records. Use this view to compare patterns quickly and validate where performance is concentrated.`;
}

/** The report's type styles and rules, drawn with one writer. */
function penFor(pdf: PdfWriter) {
  const style = (kind: 'title' | 'section' | 'body' | 'small') => {
    if (kind === 'title') pdf.font('bold', 20);
    else if (kind === 'section') pdf.font('bold', 13);
    else pdf.font('normal', kind === 'body' ? 11 : 9);
  };
  const divider = (y: number, c: Rgb = DIVIDER) => {
    pdf.drawColor(c);
    pdf.line(M, y, RIGHT, y);
  };
  const sectionHeader = (heading: string, sub: string) => {
    style('section');
    pdf.textColor(INK);
    pdf.text(heading, M, 22);
    style('body');
    pdf.textColor(MUTED);
    pdf.text(sub, M, 28);
    divider(32);
  };
  return { pdf, style, divider, sectionHeader };
}

type Pen = ReturnType<typeof penFor>;

function coverPage({ pdf, style }: Pen, doc: ReportDocument, generated: string) {
  style('title');
  pdf.textColor(INK);
  pdf.text(doc.title, M, 34);
  style('section');
  pdf.textColor(ACCENT);
  pdf.text('Executive Dashboard Report', M, 44);
  style('body');
  pdf.textColor(MUTED);
  pdf.text(`Generated: ${generated}`, M, 56);
  pdf.text(doc.subtitle, M, 64);
  pdf.drawColor(DIVIDER);
  pdf.fillColor(CARD);
  pdf.roundedRect(M, 78, WIDTH, 82, 1.5, 'FD');
  style('section');
  pdf.textColor(INK);
  pdf.text('What this report contains', 22, 92);
  style('body');
  pdf.textColor(MUTED);
  [
    '1. KPI summary for quick orientation',
    '2. Chart-by-chart pages with concise insights',
    '3. Appendix with SQL and metadata',
    '4. Consistent page-level readability at 100% zoom',
  ].forEach((line, i) => pdf.text(line, 22, 102 + 8 * i));
}

function contentsPage({ pdf, style, divider }: Pen, n: number) {
  pdf.addPage();
  style('title');
  pdf.textColor(INK);
  pdf.text('Table of Contents', M, 26);
  const entries: Array<[string, number]> = [
    ['Cover', 1],
    ['Table of Contents', 2],
    ['KPI Summary', 3],
    ['Chart Pages', 4],
    ['Appendix', 4 + n],
  ];
  entries.forEach(([title, page], i) => {
    const y = 38 + 10 * i;
    style('body');
    pdf.textColor(G31);
    pdf.text(title, M, y);
    pdf.textColor(G100);
    pdf.text(String(page), RIGHT, y, 'right');
    divider(y + 2.5, G231);
  });
}

function kpiPage({ pdf, style, sectionHeader }: Pen, doc: ReportDocument, deps: ReportDeps) {
  pdf.addPage();
  sectionHeader('KPI Summary', 'Top metrics extracted from this dashboard');
  kpiWidgets(doc.widgets).forEach((w, i) => {
    const x = M + (i % 2) * 92;
    const y = 38 + Math.floor(i / 2) * 35;
    pdf.fillColor(CARD);
    pdf.drawColor(G226);
    pdf.roundedRect(x, y, 86, 27, 1.2, 'FD');
    style('small');
    pdf.textColor(G100);
    pdf.text(pdf.wrap(w.title, 80)[0] ?? '', x + 3, y + 6);
    style('section');
    pdf.textColor(INK);
    const v = firstNumber(w);
    pdf.text(v === null ? 'n/a' : deps.formatNumber(v), x + 3, y + 18);
  });
}

async function chartPage({ pdf, style, sectionHeader }: Pen, w: ReportWidget, deps: ReportDeps) {
  pdf.addPage();
  sectionHeader(w.title, 'Chart detail and narrative insight');
  const picture = await deps.capture(w.id);
  if (picture && picture.width > 0) {
    pdf.image(picture.dataUrl, M, 38, WIDTH, Math.min(104, (picture.height * WIDTH) / picture.width));
  } else {
    pdf.drawColor(G226);
    pdf.rect(M, 38, WIDTH, 70, 'S');
    style('body');
    pdf.textColor(G100);
    pdf.text('Chart snapshot unavailable for this widget.', 20, 74);
  }
  let text = '';
  try {
    text = cleanInsight(await deps.insight(w));
  } catch {
    text = '';
  }
  if (!text) text = fallbackInsight(w, deps.formatNumber);
  style('section');
  pdf.textColor(INK);
  pdf.text('Executive Insight', M, 150);
  style('body');
  pdf.textColor(G55);
  pdf.text(pdf.wrap(text, WIDTH).slice(0, 8), M, 158);
}

function appendixPages({ pdf, style, divider }: Pen, doc: ReportDocument, deps: ReportDeps) {
  const appendixHeader = () => {
    pdf.addPage();
    style('title');
    pdf.textColor(INK);
    pdf.text('Appendix', M, 24);
    style('body');
    pdf.textColor(G100);
    pdf.text('SQL and metadata for traceability', M, 31);
    divider(35);
  };
  appendixHeader();
  let y = 42;
  for (const w of doc.widgets) {
    if (y > 255) {
      appendixHeader();
      y = 42;
    }
    style('section');
    pdf.textColor(INK);
    pdf.text(w.title, M, y);
    y += 6;
    style('small');
    pdf.textColor(MUTED);
    pdf.text(`Type: ${w.chartType}  •  Rows: ${deps.formatNumber(rowCount(w))}`, M, y);
    y += 5;
    style('body');
    pdf.textColor(G55);
    const lines = pdf.wrap(w.sql.trim() || 'No SQL captured', WIDTH).slice(0, 6);
    pdf.text(lines, M, y);
    y += Math.max(8, lines.length * 4.5) + 4;
    divider(y, G231);
    y += 5;
  }
}

function pageFooters({ pdf, style, divider }: Pen, generated: string) {
  const pages = pdf.pageCount();
  for (let p = 1; p <= pages; p++) {
    pdf.setPage(p);
    divider(pdf.pageHeight - 12);
    style('small');
    pdf.textColor(MUTED);
    pdf.text(`Korvudb Report • Generated ${generated}`, M, pdf.pageHeight - 8);
    pdf.text(`Page ${p} of ${pages}`, RIGHT, pdf.pageHeight - 8, 'right');
  }
}

export async function writeReport(doc: ReportDocument, deps: ReportDeps, fileName = DEFAULT_REPORT_NAME): Promise<void> {
  const pen = penFor(deps.writer);
  const n = doc.widgets.length;
  const total = n + 5;
  let step = 0;
  const progress = (phase: string, detail: string) => deps.onProgress({ phase, detail, step: ++step, total });
  const generated = deps.formatTime(doc.generatedAtIso);

  progress('cover', 'Building cover');
  coverPage(pen, doc, generated);
  progress('toc', 'Building table of contents');
  contentsPage(pen, n);
  progress('kpi', 'Building KPI summary');
  kpiPage(pen, doc, deps);
  for (let i = 0; i < n; i++) {
    progress('charts', `Rendering chart ${i + 1}/${n}`);
    await chartPage(pen, doc.widgets[i], deps);
  }
  progress('appendix', 'Building appendix');
  appendixPages(pen, doc, deps);
  progress('finalizing', 'Finalizing pages');
  pageFooters(pen, generated);
  deps.writer.save(fileName);
}
