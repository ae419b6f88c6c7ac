// What the report needs of a PDF writer: A4 pages in millimetres, Helvetica,
// lines, boxes, PNG pictures and saving under a name. The report is written
// against this, so its layout is tested on a recording writer.

export type Rgb = readonly [number, number, number];

export interface PdfWriter {
  readonly pageWidth: number;
  readonly pageHeight: number;
  addPage(): void;
  pageCount(): number;
  setPage(n: number): void;
  font(style: 'bold' | 'normal', size: number): void;
  textColor(c: Rgb): void;
  drawColor(c: Rgb): void;
  fillColor(c: Rgb): void;
  text(text: string | string[], x: number, y: number, align?: 'left' | 'right'): void;
  /** The text broken into lines no wider than `width` mm in the current font. */
  wrap(text: string, width: number): string[];
  line(x1: number, y1: number, x2: number, y2: number): void;
  rect(x: number, y: number, w: number, h: number, style: 'S' | 'FD'): void;
  roundedRect(x: number, y: number, w: number, h: number, r: number, style: 'S' | 'FD'): void;
  image(dataUrl: string, x: number, y: number, w: number, h: number): void;
  save(fileName: string): void;
}
