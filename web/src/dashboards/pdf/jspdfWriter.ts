// The PDF writer on jsPDF, and the page capture on html2canvas.
import { jsPDF } from 'jspdf';
import html2canvas from 'html2canvas';
import type { PdfWriter } from './writer';

export function jspdfWriter(): PdfWriter {
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' });
  return {
    pageWidth: doc.internal.pageSize.getWidth(),
    pageHeight: doc.internal.pageSize.getHeight(),
    addPage: () => void doc.addPage(),
    pageCount: () => doc.getNumberOfPages(),
    setPage: (n) => void doc.setPage(n),
    font: (style, size) => {
      doc.setFont('helvetica', style);
      doc.setFontSize(size);
    },
    textColor: (c) => void doc.setTextColor(c[0], c[1], c[2]),
    drawColor: (c) => void doc.setDrawColor(c[0], c[1], c[2]),
    fillColor: (c) => void doc.setFillColor(c[0], c[1], c[2]),
    text: (t, x, y, align = 'left') => void doc.text(t, x, y, { align }),
    wrap: (t, width) => doc.splitTextToSize(t, width) as string[],
    line: (x1, y1, x2, y2) => void doc.line(x1, y1, x2, y2),
    rect: (x, y, w, h, style) => void doc.rect(x, y, w, h, style),
    roundedRect: (x, y, w, h, r, style) => void doc.roundedRect(x, y, w, h, r, r, style),
    image: (url, x, y, w, h) => void doc.addImage(url, 'PNG', x, y, w, h),
    save: (name) => void doc.save(name),
  };
}

/** A widget card as a PNG picture at 2.5 × scale on white. */
export async function captureElement(el: HTMLElement): Promise<{ dataUrl: string; width: number; height: number }> {
  const canvas = await html2canvas(el, { scale: 2.5, backgroundColor: '#ffffff', useCORS: true, logging: false });
  return { dataUrl: canvas.toDataURL('image/png'), width: canvas.width, height: canvas.height };
}
