// The local MCP server as an outside assistant sees it: the protocol's own
// Streamable HTTP client against a real `korvu_desktop --serve` on a temporary
// data folder, its knowledge base seeded by korvu_mcp_seed and a folder engine
// configured through the bridge. Also the raw HTTP answers clients rely on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.KORVU_DESKTOP_BIN;
const seeder = process.env.KORVU_MCP_SEED;
const SCHEMA = 'https://json-schema.org/draft/2020-12/schema';

// Starts the app; resolves once both the bridge line (stdout) and the MCP
// listening or failure line (stderr) have been seen.
function startApp(scratch, env = {}) {
  return new Promise((resolve, reject) => {
    const proc = spawn(binary, ['--serve', '--port', '0'], {
      env: {
        ...process.env,
        HOME: path.join(scratch, 'home'),
        KORVU_DATA_DIR: path.join(scratch, 'data'),
        XDG_DATA_HOME: path.join(scratch, 'home', '.local', 'share'),
        NO_COLOR: '1',
        KORVUDB_MCP_PORT: '0',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const app = { proc, stderr: '', bridge: null, mcpLine: null };
    const done = () => app.bridge && app.mcpLine && resolve(app);
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /^Korvudb is serving http:\/\/127\.0\.0\.1:(\d+)\/#k=([A-Za-z0-9_-]+)$/.exec(line);
      if (m) app.bridge = { port: Number(m[1]), key: m[2] };
      done();
    });
    createInterface({ input: proc.stderr }).on('line', (line) => {
      app.stderr += `${line}\n`;
      if (line.startsWith('[mcp-server] ')) {
        app.mcpLine = line;
        const m = /^\[mcp-server\] listening on http:\/\/127\.0\.0\.1:(\d+)\/mcp$/.exec(line);
        if (m) app.mcpPort = Number(m[1]);
      }
      done();
    });
    proc.once('exit', (code) => reject(new Error(`korvu_desktop exited with ${code}:\n${app.stderr}`)));
  });
}

async function stopApp(app) {
  if (!app || app.proc.exitCode !== null) return;
  const exited = new Promise((r) => app.proc.once('exit', r));
  app.proc.kill('SIGTERM');
  const t = setTimeout(() => app.proc.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(t);
}

async function callCore(app, name, args = {}) {
  const res = await fetch(`http://127.0.0.1:${app.bridge.port}/ipc/invoke/${name}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'X-Korvu-Key': app.bridge.key },
    body: JSON.stringify(args),
  });
  return res.json();
}

async function connect(port) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`));
  const client = new Client({ name: 'korvu-mcp-suite', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

const text = (result) => {
  assert.deepEqual(Object.keys(result), ['content', 'isError']);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};

let scratch;
let app;
let mcp;

before(async () => {
  assert.ok(binary, 'KORVU_DESKTOP_BIN must name the korvu_desktop binary');
  assert.ok(seeder, 'KORVU_MCP_SEED must name the korvu_mcp_seed program');
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'korvu-mcp-'));
  fs.mkdirSync(path.join(scratch, 'data'), { recursive: true });
  const seeded = spawnSync(seeder, [path.join(scratch, 'data', 'knowledge.db')], { encoding: 'utf8' });
  assert.equal(seeded.status, 0, seeded.stderr);
  const folder = path.join(scratch, 'folder');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'users.csv'), 'user_id,region,email\n1,eu,a@example.com\n2,us,b@example.com\n');
  // A gold table built from a raw one: both keep the measure and the region, neither is a key.
  fs.writeFileSync(path.join(folder, 'gold_revenue.csv'), 'region,revenue\neu,10.5\nus,7.25\n');
  fs.writeFileSync(path.join(folder, 'gold_raw.csv'), 'region,revenue,loaded_at\neu,10.5,2030-01-01\nus,7.25,2030-01-01\n');
  // The pack keeps sketches only of tables it keeps, so the sketched Orders dataset has a table too.
  fs.writeFileSync(path.join(folder, 'orders.csv'), 'order_id,status\n1,open\n2,shipped\n');
  app = await startApp(scratch);
  assert.ok(app.mcpPort > 0, app.mcpLine);
  const engine = await callCore(app, 'configure_local_engine', { path: folder });
  assert.equal(engine.ok, true, JSON.stringify(engine));
  mcp = await connect(app.mcpPort);
});

after(async () => {
  await mcp?.client.close();
  await stopApp(app);
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('the handshake negotiates 2025-11-25 and names the server', () => {
  assert.equal(mcp.transport.protocolVersion, '2025-11-25');
  assert.deepEqual(Object.keys(mcp.client.getServerVersion()), ['name', 'version']);
  assert.equal(mcp.client.getServerVersion().name, 'korvu_mcp');
  assert.deepEqual(mcp.client.getServerCapabilities(), { tools: {} });
  assert.equal(
    mcp.client.getInstructions(),
    'korvudb — your local data plane. Expose datasets, semantic contracts, lineage, and the evidence-pack tool to agents.',
  );
});

test('the tool list is the four exact descriptors by name', async () => {
  const { tools } = await mcp.client.listTools();
  const opt = (type, rest) => ({ type: [type, 'null'], ...rest });
  assert.deepEqual(tools, [
    {
      name: 'describe_dataset',
      description: 'Describe one catalog dataset by dataset_id. Returns the full catalog row + freshness metadata as JSON.',
      inputSchema: {
        type: 'object',
        properties: { dataset_id: { type: 'string', description: 'korvudb dataset id (e.g. `ds_users`).' } },
        required: ['dataset_id'],
        title: 'DescribeDatasetArgs',
        $schema: SCHEMA,
      },
    },
    {
      name: 'fetch_evidence_pack',
      description:
        'Fetch an evidence pack — a query-grounded subgraph of catalog datasets, schema, and pipelines — for use as LLM context. Returns the EvidencePack as JSON.',
      inputSchema: {
        type: 'object',
        properties: {
          query: {
            type: 'string',
            description: 'Natural-language query to ground the pack against\n(e.g. "monthly active users by region").',
          },
          max_nodes: opt('integer', {
            format: 'uint',
            minimum: 0,
            description: 'Optional cap on total nodes in the returned pack. Defaults to 48.',
            default: null,
          }),
          workspace_id: opt('string', {
            description:
              'Workspace to search within. Defaults to "default" — the index is\nper-workspace, so omitting this is only correct in single-workspace\ninstalls.',
            default: null,
          }),
          tags: opt('array', {
            items: { type: 'string' },
            description:
              'Optional metadata tag filter (§3.3). When set, only docs that\ncarry **all** of these tags pass through cosine scoring. Tags\nare bare strings; conventions: `layer:gold`, `tier:platinum`,\n`owner:fin`. Empty list is treated as no filter.',
            default: null,
          }),
        },
        required: ['query'],
        title: 'FetchEvidencePackArgs',
        $schema: SCHEMA,
      },
    },
    {
      name: 'list_datasets',
      description: 'List catalog datasets registered in korvudb. Optionally filter by lake layer. Returns a JSON array.',
      inputSchema: {
        type: 'object',
        properties: {
          layer: opt('string', {
            description: 'Optional lake layer filter (raw / bronze / silver / gold / reporting).',
            default: null,
          }),
          limit: opt('integer', {
            format: 'int64',
            description: 'Optional max-rows. Defaults to 200; clamped to [1, 500].',
            default: null,
          }),
        },
        title: 'ListDatasetsArgs',
        $schema: SCHEMA,
      },
    },
    {
      name: 'ping',
      description: "Health check — returns 'pong' so an agent can verify connectivity.",
      inputSchema: { type: 'object', properties: {} },
    },
  ]);
  // Key order is part of the answer.
  assert.deepEqual(Object.keys(tools[1].inputSchema.properties.max_nodes), ['type', 'format', 'minimum', 'description', 'default']);
});

test('ping, list_datasets and describe_dataset answer pretty JSON text', async () => {
  assert.deepEqual(await mcp.client.callTool({ name: 'ping', arguments: { ignored: [1] } }), {
    content: [{ type: 'text', text: 'pong' }],
    isError: false,
  });
  const listed = text(await mcp.client.callTool({ name: 'list_datasets', arguments: { layer: ' GOLD ' } }));
  assert.equal(
    listed,
    '[\n  {\n    "dataset_id": "ds_users",\n    "name": "users",\n    "layer": "gold",\n    "sink_uri": "s3://lake/users",\n    "tags_json": "[\\"tier:platinum\\"]"\n  }\n]',
  );
  const all = JSON.parse(text(await mcp.client.callTool({ name: 'list_datasets', arguments: {} })));
  assert.deepEqual(all.map((d) => d.dataset_id), ['ds_users', 'ds_orders', 'ds_events']);
  assert.equal(JSON.parse(text(await mcp.client.callTool({ name: 'list_datasets', arguments: { limit: 0 } }))).length, 1);

  const described = text(await mcp.client.callTool({ name: 'describe_dataset', arguments: { dataset_id: 'ds_orders' } }));
  assert.ok(described.startsWith('{\n  "datasetId": "ds_orders",\n  "name": "Orders",\n'));
  const row = JSON.parse(described);
  assert.equal(Object.keys(row).length, 16);
  assert.equal(Object.keys(row).at(-1), 'columns');
  assert.equal(row.owner, null);
  // The dataset's columns follow its catalog row, each PII tag with its column.
  const users = JSON.parse(text(await mcp.client.callTool({ name: 'describe_dataset', arguments: { dataset_id: 'ds_users' } })));
  assert.deepEqual(
    users.columns.map((c) => [c.name, c.pii_class ?? null]),
    [
      ['user_id', null],
      ['region', null],
      ['email', 'email'],
    ],
  );
  const missing = await mcp.client.callTool({ name: 'describe_dataset', arguments: { dataset_id: 'DS_ORDERS' } });
  assert.deepEqual(missing, { content: [{ type: 'text', text: "no catalog dataset with id 'DS_ORDERS'" }], isError: true });
});

test('fetch_evidence_pack carries the engine schema, the workspace sketches and the tag filter', async () => {
  const call = async (args) => {
    const raw = text(await mcp.client.callTool({ name: 'fetch_evidence_pack', arguments: args }));
    assert.ok(raw.startsWith('{\n  "query": '), raw.slice(0, 40));
    return JSON.parse(raw);
  };
  const pack = await call({ query: 'users by region' });
  assert.equal(pack.query, 'users by region');
  assert.match(pack.pruned_schema_json, /users/);
  // The workspace graph scored what it kept and says why.
  assert.ok(pack.nodes.length > 0 && Array.isArray(pack.nodes[0].reasons), JSON.stringify(pack.nodes));
  assert.deepEqual(Object.keys(pack.column_sketches), ['users']);
  assert.equal(pack.column_sketches.users[0].column, 'region');
  assert.equal(pack.column_sketches.users[0].ndv_estimate, 2);
  assert.equal(pack.column_sketches.users[0].null_count, 1);
  assert.deepEqual(pack.column_freqs.users[0].top_values[0], { value_preview: 'eu', count_estimate: 2 });

  // The empty workspace identifier is a workspace of its own.
  const empty = await call({ query: 'orders', workspace_id: '' });
  assert.deepEqual(Object.keys(empty.column_sketches), ['orders']);
  // Tags keep only the datasets that carry them all, and only those are read for sketches.
  const none = await call({ query: 'orders', workspace_id: '', tags: ['layer:gold'] });
  assert.equal(none.column_sketches, undefined);
  const gold = await call({ query: 'users', tags: ['layer:gold', 'tier:platinum'] });
  assert.deepEqual(Object.keys(gold.column_sketches), ['users']);
  assert.deepEqual(await call({ query: 'users by region', tags: [] }), pack);
});

test('fetch_evidence_pack offers only keys the data supports, the PII tags and scores that tell datasets apart', async () => {
  const call = async (query) => JSON.parse(text(await mcp.client.callTool({ name: 'fetch_evidence_pack', arguments: { query } })));
  const pack = await call('revenue of users and orders by region');
  const tables = pack.nodes.filter((n) => n.node.node.kind === 'table').map((n) => n.node.label);
  assert.ok(tables.includes('gold_revenue') && tables.includes('gold_raw'), JSON.stringify(tables));
  // A shared measure or attribute is no join key, nor offered as one.
  const joins = pack.edges.filter((e) => e.payload && 'from_column' in e.payload);
  assert.deepEqual(joins, [], JSON.stringify(joins));
  assert.doesNotMatch(pack.schema_summary, /use the listed join keys/);

  const usersNode = pack.nodes.find((n) => n.node.node.kind === 'table' && n.node.label === 'users');
  assert.ok(usersNode, JSON.stringify(tables));
  const email = usersNode.node.attributes.columns.find((c) => c.name === 'email');
  assert.equal(email.pii_class, 'email');
  assert.equal(usersNode.node.attributes.columns.find((c) => c.name === 'region').pii_class, undefined);

  const score = (id) => pack.nodes.find((n) => n.node.node.kind === 'catalog_dataset' && n.node.node.id === id)?.score;
  assert.ok(score('ds_users') > score('ds_orders'), JSON.stringify(pack.nodes.map((n) => [n.node.node.id, n.score])));
});

test('arguments that do not fit are -32602 protocol errors', async () => {
  const cases = [
    ['describe_dataset', undefined, 'failed to deserialize parameters: missing field `dataset_id`'],
    ['list_datasets', { limit: '10' }, 'failed to deserialize parameters: invalid type: string "10", expected i64'],
    ['fetch_evidence_pack', { query: 'q', max_nodes: -1 }, 'failed to deserialize parameters: invalid value: integer `-1`, expected usize'],
    ['PING', {}, 'tool not found'],
  ];
  for (const [name, args, message] of cases) {
    await assert.rejects(mcp.client.callTool({ name, arguments: args }), (e) => {
      assert.ok(e instanceof McpError, String(e));
      assert.equal(e.code, -32602);
      assert.equal(e.message, `MCP error -32602: ${message}`);
      return true;
    });
  }
});

test('two sessions run at once, and a terminated session is gone', async () => {
  const other = await connect(app.mcpPort);
  assert.notEqual(other.transport.sessionId, mcp.transport.sessionId);
  const [a, b] = await Promise.all([
    other.client.callTool({ name: 'fetch_evidence_pack', arguments: { query: 'users' } }),
    mcp.client.callTool({ name: 'list_datasets', arguments: { limit: 2 } }),
  ]);
  assert.equal(a.isError, false);
  assert.equal(JSON.parse(text(b)).length, 2);
  const sid = other.transport.sessionId;
  await other.transport.terminateSession();
  await other.client.close();
  const res = await fetch(`http://127.0.0.1:${app.mcpPort}/mcp`, {
    method: 'POST',
    headers: { accept: 'application/json, text/event-stream', 'content-type': 'application/json', 'mcp-session-id': sid },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
  assert.equal(res.status, 404);
  assert.equal(await res.text(), 'Not Found: Session not found');
});

test('a full store of clients connecting at once after one closed without ending its session all succeed', async () => {
  // An app of its own: the suite's session would otherwise count against the store.
  const crowd = fs.mkdtempSync(path.join(os.tmpdir(), 'korvu-mcp-crowd-'));
  let crowdApp;
  const clients = [];
  try {
    crowdApp = await startApp(crowd);
    const left = await connect(crowdApp.mcpPort);
    await left.client.ping();
    await left.client.close(); // drops its stream, keeps its session
    const settled = await Promise.allSettled(
      Array.from({ length: 32 }, async () => {
        const c = await connect(crowdApp.mcpPort);
        clients.push(c);
        await c.client.ping();
      }),
    );
    assert.deepEqual(settled.filter((r) => r.status === 'rejected').map((r) => String(r.reason)), []);
    assert.equal(clients.length, 32);
  } finally {
    for (const c of clients) {
      await c.transport.terminateSession().catch(() => {});
      await c.client.close();
    }
    await stopApp(crowdApp);
    fs.rmSync(crowd, { recursive: true, force: true });
  }
});

test('mcp_server_status names the listening port, and a taken port leaves the app working', async () => {
  const status = await callCore(app, 'mcp_server_status');
  const url = `http://127.0.0.1:${app.mcpPort}/mcp`;
  assert.deepEqual(status.value, {
    running: true,
    url,
    port: app.mcpPort,
    claude_desktop_config_snippet: `{\n  "mcpServers": {\n    "korvudb": {\n      "url": "${url}"\n    }\n  }\n}`,
  });

  const second = fs.mkdtempSync(path.join(os.tmpdir(), 'korvu-mcp-taken-'));
  let taken;
  try {
    taken = await startApp(second, { KORVUDB_MCP_PORT: String(app.mcpPort) });
    assert.equal(
      taken.mcpLine,
      `[mcp-server] server failed: failed to bind MCP server on 127.0.0.1:${app.mcpPort}. If the port is in use, set KORVUDB_MCP_PORT=<other-port> and restart.: Address already in use`,
    );
    assert.equal(taken.stderr.split('\n').filter((l) => l.startsWith('[mcp-server]')).length, 1);
    const s = await callCore(taken, 'mcp_server_status');
    assert.equal(s.value.running, false);
    assert.equal(s.value.port, app.mcpPort);
  } finally {
    await stopApp(taken);
    fs.rmSync(second, { recursive: true, force: true });
  }
});

test('raw HTTP: priming bytes, refusals and a missing Host', async () => {
  const init = JSON.stringify({
    jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
  });
  const res = await fetch(`http://127.0.0.1:${app.mcpPort}/mcp`, {
    method: 'POST',
    headers: { accept: 'application/json, text/event-stream', 'content-type': 'application/json' },
    body: init,
  });
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'text/event-stream');
  assert.ok((await res.text()).startsWith('id: 0\nretry: 3000\n\ndata: {"jsonrpc":"2.0","id":1,"result":'));

  const raw = await new Promise((resolve, reject) => {
    const sock = net.connect(app.mcpPort, '127.0.0.1', () => {
      sock.write(`POST /mcp HTTP/1.0\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(init)}\r\n\r\n${init}`);
    });
    let out = '';
    sock.on('data', (d) => (out += d));
    sock.on('end', () => resolve(out));
    sock.on('error', reject);
  });
  assert.match(raw, /^HTTP\/1\.1 400 /);
  assert.ok(raw.endsWith('Bad Request: missing Host header'));
  const other = await fetch(`http://127.0.0.1:${app.mcpPort}/other`);
  assert.equal(other.status, 404);
});
