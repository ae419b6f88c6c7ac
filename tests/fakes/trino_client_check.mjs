// Runs one statement against a Trino endpoint with the npm trino-client and
// prints {"columns": [...], "rows": [...]} as one JSON line: the tests compare
// it with what the engine reads from the same loopback coordinator.
//   node trino_client_check.mjs <server> <catalog> <schema> <sql>
import { Trino, BasicAuth } from 'trino-client';

const [server, catalog, schema, sql] = process.argv.slice(2);
const trino = Trino.create({ server, catalog, schema, auth: new BasicAuth('default') });
const columns = [];
const rows = [];
for await (const page of await trino.query(sql)) {
  if (page.error) {
    console.log(JSON.stringify({ error: page.error.message }));
    process.exit(0);
  }
  if (columns.length === 0 && page.columns) columns.push(...page.columns.map((c) => c.name ?? 'unknown'));
  for (const row of page.data ?? []) rows.push(row);
}
console.log(JSON.stringify({ columns, rows }));
