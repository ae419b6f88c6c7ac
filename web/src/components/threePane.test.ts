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

  it('holds stored sizes to each pane\'s bounds', () => {
    const defaults = { nav: 18, inspector: 22, canvas: 0 };
    const bounds = { nav: { min: 14, max: 28 }, inspector: { min: 16 } };
    expect(layoutFor(['nav', 'canvas', 'inspector'], null, defaults, bounds)).toEqual({ nav: 18, canvas: 60, inspector: 22 });
    expect(layoutFor(['nav', 'canvas'], { nav: 5 }, defaults, bounds)).toEqual({ nav: 14, canvas: 86 });
    expect(layoutFor(['nav', 'canvas'], { nav: 45 }, defaults, bounds)).toEqual({ nav: 28, canvas: 72 });
    expect(layoutFor(['canvas', 'inspector'], { inspector: 8 }, defaults, bounds)).toEqual({ canvas: 84, inspector: 16 });
  });
});
