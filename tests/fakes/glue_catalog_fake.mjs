// The Glue Data Catalog actions of the AWS fake: a few fixed databases and
// tables for browsing (two databases a page, so listings page), and a table
// store that CreateTable, UpdateTable and DeleteTable change. Database
// "huge" answers GetTables with 20 MiB, larger than any real page.
const databases = [
  { Name: 'db1', Description: 'first', LocationUri: 's3://lake/db1' },
  { Name: 'db2' }, { Name: 'db3' }, { Name: 'db4' }, { Name: 'db5' },
];
const fixed = {
  'sales.orders': {
    Name: 'orders', DatabaseName: 'sales', TableType: 'EXTERNAL_TABLE', UpdateTime: 1.0009,
    Parameters: { table_type: 'IceBerg', metadata_location: 's3://lake/orders/metadata/v3.metadata.json' },
    StorageDescriptor: {
      Location: 's3://lake/orders',
      SerdeInfo: { SerializationLibrary: 'org.apache.hadoop.hive.ql.io.parquet.serde.ParquetHiveSerDe' },
      Columns: [{ Name: 'id', Type: 'bigint' }, { Name: 'note', Comment: 'free text' }],
    },
    PartitionKeys: [{ Name: 'dt', Type: 'date' }],
  },
  'sales.events': { Name: 'events', DatabaseName: 'sales', Parameters: {} },
};
const tables = new Map();  // "db.table" -> table written by the client

export const catalogActions = new Set(['GetDatabases', 'GetTables', 'GetTable', 'CreateTable', 'UpdateTable', 'DeleteTable']);

const glueError = (type, message) => [400, { __type: `com.amazonaws.glue#${type}`, message }];

function databaseProblem(name) {
  if (name === 'forbidden') return [400, { __type: 'AccessDeniedException', Message: 'not allowed here' }];
  if (name === 'boom') return glueError('InternalServiceException', 'the service failed');
  if (!['sales', 'empty', 'lake', 'huge'].includes(name) && !databases.some((d) => d.Name === name))
    return glueError('EntityNotFoundException', `Database ${name} not found.`);
  return null;
}

function find(db, name) { return tables.get(`${db}.${name}`) || fixed[`${db}.${name}`]; }

// [status, body] of one catalog action.
export function glueCatalog(action, input) {
  if (action === 'GetDatabases') {
    const start = Number(input.NextToken || 0);
    const page = databases.slice(start, start + 2);
    const next = start + 2 < databases.length ? String(start + 2) : '';
    return [200, { DatabaseList: page, NextToken: next }];
  }
  const problem = databaseProblem(input.DatabaseName);
  if (problem) return problem;
  if (action === 'GetTables') {
    if (input.DatabaseName === 'huge') return [200, { TableList: [{ Name: 't', Description: 'x'.repeat(20 << 20) }] }];
    if (input.DatabaseName !== 'sales') return [200, {}];
    if (!input.NextToken) return [200, { TableList: [fixed['sales.orders']], NextToken: 't2' }];
    return [200, { TableList: [fixed['sales.events']] }];
  }
  const name = action === 'GetTable' || action === 'DeleteTable' ? input.Name : input.TableInput.Name;
  const key = `${input.DatabaseName}.${name}`;
  if (action === 'GetTable') {
    // A table the service answers for without a body, as Glue sometimes does.
    if (name === 'ghost') return [200, {}];
    const t = find(input.DatabaseName, name);
    return t ? [200, { Table: t }] : glueError('EntityNotFoundException', `Table ${name} not found.`);
  }
  if (action === 'CreateTable') {
    if (find(input.DatabaseName, name)) return glueError('AlreadyExistsException', `Table ${name} already exists.`);
    tables.set(key, { ...input.TableInput, DatabaseName: input.DatabaseName });
    return [200, {}];
  }
  if (action === 'UpdateTable') {
    if (!tables.has(key)) return glueError('EntityNotFoundException', `Table ${name} not found.`);
    tables.set(key, { ...input.TableInput, DatabaseName: input.DatabaseName });
    return [200, {}];
  }
  if (!tables.delete(key)) return glueError('EntityNotFoundException', `Table ${name} not found.`);
  return [200, {}];
}
