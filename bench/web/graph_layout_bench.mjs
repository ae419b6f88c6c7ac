// The graph lens's layout on a schema graph of 500 tables with 30 columns
// each (15,500 nodes; column edges plus a foreign-key chain between tables)
// against a plain breadth-first walk over the same keys and edges, which is
// the least any levelled layout must do. Goal: layout <= 3 x the walk.
// Needs only node and the front end's node modules:
//   node bench/web/graph_layout_bench.mjs [repeats]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const { transformSync } = createRequire(path.join(web, 'package.json'))('esbuild');
const source = readFileSync(path.join(web, 'src/graph/layout.ts'), 'utf8');
const { code } = transformSync(source, { loader: 'ts', format: 'esm' });
const { layoutGraph } = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);

const REPEATS = Number(process.argv[2] ?? 15);
const TABLES = 500;
const COLUMNS = 30;

const keys = [];
const edges = [];
for (let t = 0; t < TABLES; t++) {
  const table = `table:t${t}`;
  keys.push(table);
  for (let c = 0; c < COLUMNS; c++) {
    const column = `column:t${t}.c${c}`;
    keys.push(column);
    edges.push({ from: table, to: column });
  }
  if (t > 0) edges.push({ from: table, to: `table:t${Math.floor(t / 2)}` });
}

function plainBfs(nodeKeys, graphEdges) {
  const index = new Map(nodeKeys.map((k, i) => [k, i]));
  const out = nodeKeys.map(() => []);
  const indegree = new Array(nodeKeys.length).fill(0);
  for (const e of graphEdges) {
    const a = index.get(e.from);
    const b = index.get(e.to);
    if (a === undefined || b === undefined) continue;
    out[a].push(b);
    indegree[b]++;
  }
  const seen = new Array(nodeKeys.length).fill(false);
  const queue = [];
  for (let i = 0; i < nodeKeys.length; i++) if (indegree[i] === 0) (queue.push(i), (seen[i] = true));
  for (let h = 0; h < queue.length; h++) for (const v of out[queue[h]]) if (!seen[v]) (seen[v] = true, queue.push(v));
  return queue.length;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function time(fn) {
  for (let i = 0; i < 3; i++) fn();
  const runs = [];
  for (let i = 0; i < REPEATS; i++) {
    const t0 = performance.now();
    fn();
    runs.push(performance.now() - t0);
  }
  return median(runs);
}

const places = layoutGraph(keys, edges);
if (places.length !== keys.length) throw new Error('layout lost nodes');
const layoutMs = time(() => layoutGraph(keys, edges));
const bfsMs = time(() => plainBfs(keys, edges));
const ratio = layoutMs / bfsMs;
console.log(`schema graph: ${TABLES} tables x ${COLUMNS} columns = ${keys.length} nodes, ${edges.length} edges; median of ${REPEATS}`);
console.log(`layout ${layoutMs.toFixed(2)} ms, plain BFS ${bfsMs.toFixed(2)} ms, ratio ${ratio.toFixed(2)} (goal <= 3.00): ${ratio <= 3 ? 'met' : 'missed'}`);
