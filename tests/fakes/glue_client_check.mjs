// Reads the Glue stand-in with the vendor's own npm client: if that client
// signs, pages and parses exactly as it would against the service, the
// stand-in speaks the real wire format and the tests that use it mean
// something. Usage: node glue_client_check.mjs <endpoint> <key> <secret> [token]
// Prints one JSON object with what the client saw.
import {
  GlueClient, GetDatabasesCommand, GetTablesCommand, GetTableCommand,
  CreateTableCommand, UpdateTableCommand, DeleteTableCommand,
} from '@aws-sdk/client-glue';

const [endpoint, accessKeyId, secretAccessKey, sessionToken] = process.argv.slice(2);
const client = new GlueClient({
  endpoint, region: 'us-east-1', maxAttempts: 1,
  credentials: { accessKeyId, secretAccessKey, ...(sessionToken ? { sessionToken } : {}) },
});

async function failure(command) {
  try {
    await client.send(command);
    return null;
  } catch (e) {
    return { name: e.name, message: e.message, status: e.$metadata?.httpStatusCode ?? null };
  }
}

const out = { databases: [], tables: [] };
let token;
do {
  const page = await client.send(new GetDatabasesCommand({ MaxResults: 100, NextToken: token }));
  out.databases.push(...page.DatabaseList.map((d) => d.Name));
  token = page.NextToken || undefined;
} while (token);
token = undefined;
do {
  const page = await client.send(new GetTablesCommand({ DatabaseName: 'sales', NextToken: token }));
  out.tables.push(...(page.TableList || []).map((t) => t.Name));
  token = page.NextToken || undefined;
} while (token);
const orders = (await client.send(new GetTableCommand({ DatabaseName: 'sales', Name: 'orders' }))).Table;
out.orders = {
  columns: orders.StorageDescriptor.Columns.map((c) => [c.Name, c.Type ?? null]),
  format: orders.Parameters.table_type,
};
const input = {
  Name: 'sdk_check', TableType: 'EXTERNAL_TABLE', Parameters: { EXTERNAL: 'TRUE' },
  StorageDescriptor: { Location: 's3://lake/sdk_check', Columns: [{ Name: 'id', Type: 'bigint' }] },
};
await client.send(new CreateTableCommand({ DatabaseName: 'lake', TableInput: input }));
out.created = (await client.send(new GetTableCommand({ DatabaseName: 'lake', Name: 'sdk_check' }))).Table.StorageDescriptor.Location;
await client.send(new UpdateTableCommand({
  DatabaseName: 'lake', TableInput: { ...input, StorageDescriptor: { ...input.StorageDescriptor, Location: 's3://lake/v2' } },
}));
out.updated = (await client.send(new GetTableCommand({ DatabaseName: 'lake', Name: 'sdk_check' }))).Table.StorageDescriptor.Location;
out.create_again = await failure(new CreateTableCommand({ DatabaseName: 'lake', TableInput: input }));
await client.send(new DeleteTableCommand({ DatabaseName: 'lake', Name: 'sdk_check' }));
out.after_delete = await failure(new GetTableCommand({ DatabaseName: 'lake', Name: 'sdk_check' }));
out.missing_database = await failure(new GetTablesCommand({ DatabaseName: 'nope' }));
out.forbidden = await failure(new GetTablesCommand({ DatabaseName: 'forbidden' }));
out.internal = await failure(new GetTablesCommand({ DatabaseName: 'boom' }));
const wrong = new GlueClient({
  endpoint, region: 'us-east-1', maxAttempts: 1, credentials: { accessKeyId, secretAccessKey: `${secretAccessKey}-wrong` },
});
try {
  await wrong.send(new GetDatabasesCommand({}));
  out.bad_secret = null;
} catch (e) {
  out.bad_secret = { name: e.name, message: e.message, status: e.$metadata?.httpStatusCode ?? null };
}
console.log(JSON.stringify(out));
