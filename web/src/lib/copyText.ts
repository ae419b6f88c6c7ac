/**
 * Puts a text on the clipboard; resolves false when the page may not write
 * there. The asynchronous clipboard needs a secure context and focus, which a
 * web view does not always give, so the older copy command is the fallback.
 */
export async function copyText(text: string, env: { navigator?: Navigator; document?: Document } = globalThis): Promise<boolean> {
  const clip = env.navigator?.clipboard;
  if (clip?.writeText) {
    try {
      await clip.writeText(text);
      return true;
    } catch {
      // fall through to the copy command
    }
  }
  const doc = env.document;
  if (!doc?.body) return false;
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  doc.body.appendChild(area);
  try {
    area.select();
    return doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}
