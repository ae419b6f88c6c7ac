import { describe, expect, it } from 'vitest';
import { layoutGraph, type LayoutEdge } from './layout';

const place = (keys: string[], edges: LayoutEdge[]) =>
  Object.fromEntries(layoutGraph(keys, edges).map((p) => [p.key, [p.level, p.x, p.y]]));
const e = (from: string, to: string): LayoutEdge => ({ from, to });

describe('graph layout', () => {
  it.each<[string, string[], LayoutEdge[], Record<string, [number, number, number]>]>([
    // b is only reachable through a cycle: the walk never releases it, so it stays a source.
    ['a cycle entered from outside', ['a', 'b', 'c'], [e('a', 'b'), e('b', 'a'), e('c', 'a')], { a: [1, 0, 140], b: [0, 0, 0], c: [0, 260, 0] }],
    ['three children of one source', ['r', 'x', 'y', 'z'], [e('r', 'x'), e('r', 'y'), e('r', 'z')], { r: [0, 0, 0], x: [1, 0, 140], y: [1, 260, 140], z: [1, 520, 140] }],
    // The deepest predecessor decides: d sits below c, not beside b.
    ['longest path wins', ['a', 'b', 'c', 'd'], [e('a', 'b'), e('b', 'c'), e('a', 'd'), e('c', 'd')], { a: [0, 0, 0], b: [1, 0, 140], c: [2, 0, 280], d: [3, 0, 420] }],
    ['edges to unknown nodes do not count', ['a', 'b'], [e('ghost', 'a'), e('a', 'nowhere'), e('a', 'b')], { a: [0, 0, 0], b: [1, 0, 140] }],
    ['a self loop holds its node at 0', ['a', 'b'], [e('a', 'a'), e('a', 'b')], { a: [0, 0, 0], b: [0, 260, 0] }],
    ['no edges', ['a', 'b'], [], { a: [0, 0, 0], b: [0, 260, 0] }],
  ])('%s', (_name, keys, edges, want) => {
    expect(place(keys, edges)).toEqual(want);
  });

  it('keeps the input order within a level and answers one place per node', () => {
    const places = layoutGraph(['z', 'y', 'x'], []);
    expect(places.map((p) => [p.key, p.x])).toEqual([['z', 0], ['y', 260], ['x', 520]]);
    expect(layoutGraph([], [e('a', 'b')])).toEqual([]);
  });
});
