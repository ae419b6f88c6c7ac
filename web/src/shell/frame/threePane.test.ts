import { describe, expect, it } from 'vitest';
import { defaultShare, layoutFor, openKey, storedOpen } from './threePane';

describe('three-pane frame', () => {
  it('gives the default shares of a 1400 px window', () => {
    expect(defaultShare(268, 35, 18)).toBe(19);
    expect(defaultShare(340, 40, 22)).toBe(24);
    expect(defaultShare(900, 35, 18)).toBe(35);
    expect(defaultShare(20, 35, 18)).toBe(10);
  });

  it.each<[string | null, boolean, boolean]>([
    ['1', false, true],
    ['0', true, false],
    [null, true, true],
    ['yes', false, false],
  ])('stored %j with default %s reads %s', (text, fallback, want) => expect(storedOpen(text, fallback)).toBe(want));

  it('names the stored flags per frame and pane', () => {
    expect(openKey('profile', 'nav')).toBe('korvu_nci_profile_nav_open_v1');
    expect(openKey('profile', 'inspector')).toBe('korvu_nci_profile_inspector_open_v1');
  });

  it('lays out the shown panes from stored sizes or defaults, summing to 100', () => {
    const defaults = { nav: 19, inspector: 24, canvas: 0 };
    expect(layoutFor(['nav', 'canvas'], null, defaults)).toEqual({ nav: 19, canvas: 81 });
    expect(layoutFor(['nav', 'canvas', 'inspector'], { nav: 25, inspector: 'x' }, defaults)).toEqual({ nav: 25, canvas: 51, inspector: 24 });
    const squeezed = layoutFor(['nav', 'canvas', 'inspector'], { nav: 60, inspector: 40 }, defaults);
    expect(Math.round(Object.values(squeezed).reduce((a, b) => a + b, 0))).toBe(100);
    expect(squeezed.canvas).toBeGreaterThan(20);
  });
});
