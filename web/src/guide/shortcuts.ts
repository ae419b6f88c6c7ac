// The shortcuts sheet's groups. "Mod" stands for the platform's modifier
// (⌘ on macOS, Ctrl elsewhere) and is resolved when the sheet is drawn.

export interface ShortcutEntry {
  keys: string[];
  label: string;
  hint?: string;
}

export interface ShortcutGroup {
  title: string;
  blurb: string;
  entries: ShortcutEntry[];
}

export const MOD = 'Mod';

export const SHORTCUT_GROUPS: ReadonlyArray<ShortcutGroup> = [
  {
    title: 'Everywhere',
    blurb: 'Global shortcuts that work from any workspace.',
    entries: [
      { keys: [MOD, 'K'], label: 'Command palette', hint: 'Fuzzy-search every workspace and action' },
      { keys: [MOD, 'J'], label: 'Open Ask Korvu', hint: 'Expand the ambient composer' },
      { keys: ['G'], label: 'Open the graph lens', hint: 'Schema, catalog, evidence overlay' },
      { keys: ['?'], label: 'Keyboard shortcuts sheet' },
      { keys: [MOD, '/'], label: 'Keyboard shortcuts sheet' },
      { keys: ['Esc'], label: 'Close overlays', hint: 'Dismiss the lens, guide, or wizard' },
    ],
  },
  {
    title: 'Shell & layout',
    blurb: 'Reclaim canvas or tuck the Inspector away.',
    entries: [
      { keys: ['['], label: 'Toggle Navigator rail' },
      { keys: [']'], label: 'Toggle Inspector rail' },
    ],
  },
  {
    title: 'Guides',
    blurb: 'Work with the 8-guide lifecycle tour.',
    entries: [
      { keys: ['→'], label: 'Next step', hint: 'Inside an active guide' },
      { keys: ['←'], label: 'Previous step' },
      { keys: ['Enter'], label: 'Advance / finish' },
    ],
  },
  {
    title: 'Appearance',
    blurb: 'Tweak theme, accent, or density.',
    entries: [{ keys: ['Theme chip'], label: 'Click the top-right chip', hint: 'Quick-pick theme + accent' }],
  },
];

/** The key caps of an entry with the modifier resolved. */
export function keyCaps(keys: readonly string[], mod: string): string[] {
  return keys.map((k) => (k === MOD ? mod : k));
}

/** Texts with "{mod}" written for the platform. */
export function withMod(text: string, mod: string): string {
  return text.replaceAll('{mod}', mod === '⌘' ? 'Cmd' : mod);
}
