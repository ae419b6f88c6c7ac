import { describe, expect, it } from 'vitest';
import { sourceCount, sourcesText } from './frame/StatusStrip';
import { appearanceIsDefault } from './views/AppearanceStudio';

describe('status strip sources', () => {
  it.each([[3, '3 sources'], [1, '1 source'], [0, null]])('%i sources', (n, t) => expect(sourcesText(n)).toBe(t));
  it.each([
    ['a mounted folder beside no profile', [], true, 1],
    ['two profiles, no folder', [{}, {}], false, 2],
    ['a folder and a profile', [{}], true, 2],
    ['nothing', [], false, 0],
  ])('counts %s', (_name, profiles, folder, n) => expect(sourceCount(profiles.length, folder)).toBe(n));
});

describe('appearance studio', () => {
  it.each([
    [{ themePresetKey: 'korvu2026' }, true],
    [{ themePresetKey: 'atlas' }, false],
    [{ themePresetKey: 'korvu2026', accentOverride: '#ffffff' }, false],
    [{ themePresetKey: 'korvu2026', chartPaletteDefault: 'pastel' }, false],
  ])('studio reset for %j is disabled: %s', (a, isDefault) => expect(appearanceIsDefault(a)).toBe(isDefault));
});
