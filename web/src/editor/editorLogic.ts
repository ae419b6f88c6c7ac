export type EditorLanguage = 'sql' | 'python' | 'markdown' | 'text';

export const MIN_AUTO_HEIGHT = 40;
export const MAX_AUTO_HEIGHT = 600;

/** An editor that follows its content: the content's height + 4, held between 40 and 600 px. */
export function clampEditorHeight(contentHeight: number): number {
  const h = Number.isFinite(contentHeight) ? contentHeight + 4 : MIN_AUTO_HEIGHT;
  return Math.min(MAX_AUTO_HEIGHT, Math.max(MIN_AUTO_HEIGHT, Math.round(h)));
}
