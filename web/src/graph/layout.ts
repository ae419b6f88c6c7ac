// Where each node of a graph sits on the canvas: levels from a topological
// walk, rows by level. Kept free of imports so the benchmark can load it bare.

export interface LayoutEdge {
  from: string;
  to: string;
}

export interface LayoutPlace {
  key: string;
  level: number;
  x: number;
  y: number;
}

export const LAYOUT_COLUMN_GAP = 260;
export const LAYOUT_ROW_GAP = 140;

/**
 * Places `keys` (in their given order) by the edges between them; edges with
 * an end outside `keys` do not count. Sources are level 0; every other node
 * one below its deepest processed predecessor. A node inside a cycle is never
 * released by the walk and keeps what its processed predecessors gave it
 * (else 0), so a cycle cannot stall or loop the layout.
 */
export function layoutGraph(keys: readonly string[], edges: readonly LayoutEdge[]): LayoutPlace[] {
  const n = keys.length;
  const index = new Map<string, number>();
  for (let i = 0; i < n; i++) if (!index.has(keys[i])) index.set(keys[i], i);

  // Adjacency in compressed rows: one pass to count, one to fill.
  const from: number[] = [];
  const to: number[] = [];
  for (const e of edges) {
    const a = index.get(e.from);
    const b = index.get(e.to);
    if (a === undefined || b === undefined) continue;
    from.push(a);
    to.push(b);
  }
  const start = new Int32Array(n + 1);
  const indegree = new Int32Array(n);
  for (let i = 0; i < from.length; i++) {
    start[from[i] + 1]++;
    indegree[to[i]]++;
  }
  for (let i = 0; i < n; i++) start[i + 1] += start[i];
  const fill = start.slice(0, n);
  const next = new Int32Array(from.length);
  for (let i = 0; i < from.length; i++) next[fill[from[i]]++] = to[i];

  const level = new Int32Array(n);
  const queue = new Int32Array(n);
  let head = 0;
  let tail = 0;
  for (let i = 0; i < n; i++) if (indegree[i] === 0) queue[tail++] = i;
  while (head < tail) {
    const u = queue[head++];
    const below = level[u] + 1;
    for (let j = start[u]; j < start[u + 1]; j++) {
      const v = next[j];
      if (level[v] < below) level[v] = below;
      if (--indegree[v] === 0) queue[tail++] = v;
    }
  }

  // Stable by level: a node's column is its rank among the nodes of its level in input order.
  const perLevel = new Map<number, number>();
  const out: LayoutPlace[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const l = level[i];
    const col = perLevel.get(l) ?? 0;
    perLevel.set(l, col + 1);
    out[i] = { key: keys[i], level: l, x: LAYOUT_COLUMN_GAP * col, y: LAYOUT_ROW_GAP * l };
  }
  return out;
}
