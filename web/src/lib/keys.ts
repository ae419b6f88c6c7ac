import { currentPlatformKind, type PlatformKind } from './bridge';

/** The modifier word of shortcut texts: ⌘ on macOS, Ctrl everywhere else. */
export function modKey(platform: PlatformKind = currentPlatformKind()): string {
  return platform === 'macos' ? '⌘' : 'Ctrl';
}

/** A shortcut written for people: "⌘J" on macOS, "Ctrl+J" elsewhere. */
export function shortcutText(key: string, platform: PlatformKind = currentPlatformKind()): string {
  return platform === 'macos' ? `⌘${key}` : `Ctrl+${key}`;
}

/** True when a key event lands in a text field, a text area or editable content. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof HTMLElement === 'undefined' || !(target instanceof HTMLElement)) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' || target.isContentEditable;
}
