import { describe, expect, it } from 'vitest';
import { pickSpot, toastSpots, type Rect } from './toastPlacement';

const viewport = { width: 1400, height: 900 };
const size = { width: 320, height: 48 };
const margins = { top: 68, bottom: 48, edge: 16 };
const spots = toastSpots(viewport, size, margins);
const [bottomRight, topRight, bottomCentre, topCentre, rightMiddle] = spots;
const box = (r: Rect, dx = 0, dy = 0): Rect => ({ left: r.left + dx, top: r.top + dy, width: 40, height: 24 });

describe('toast places', () => {
  it('tries bottom right, top right, the centre, then the right middle, inside the margins', () => {
    expect(bottomRight).toEqual({ left: 1064, top: 804, width: 320, height: 48 });
    expect(topRight).toEqual({ left: 1064, top: 68, width: 320, height: 48 });
    expect(bottomCentre).toEqual({ left: 540, top: 804, width: 320, height: 48 });
    expect(topCentre).toEqual({ left: 540, top: 68, width: 320, height: 48 });
    expect(rightMiddle).toEqual({ left: 1064, top: 426, width: 320, height: 48 });
  });

  it('keeps a toast wider than the window at its edge', () => {
    expect(toastSpots({ width: 300, height: 200 }, size, margins)[0].left).toBe(16);
  });

  it.each<[string, Rect[], Rect]>([
    ['nothing under the usual place', [box(topRight)], bottomRight],
    ['a button under the usual place', [box(bottomRight, 200, 10)], topRight],
    ['buttons in both right places', [box(bottomRight, 10), box(topRight, 10)], bottomCentre],
    ['controls in four places: the fifth', [box(bottomRight), box(topRight), box(bottomCentre), box(topCentre)], rightMiddle],
    ['controls everywhere: the place with fewest', [box(bottomRight), box(bottomRight, 60), box(topRight), box(bottomCentre), box(bottomCentre, 60), box(topCentre), box(topCentre, 60), box(rightMiddle), box(rightMiddle, 60)], topRight],
    ['a control only touching the edge does not count', [{ left: bottomRight.left - 40, top: bottomRight.top, width: 40, height: 24 }], bottomRight],
  ])('%s', (_name, controls, want) => expect(pickSpot(spots, controls)).toEqual(want));
});
