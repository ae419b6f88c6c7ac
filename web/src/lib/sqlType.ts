// Column types as people who write SQL read them. The core's records carry
// the Arrow form (`data_type`, fixed by the record) and, where the engine
// says it, the engine's own words (`raw_data_type`); the page shows the
// engine's words when present and otherwise turns the Arrow form into the
// SQL word here, in this one place.

const SIMPLE: Record<string, string> = {
  Null: 'NULL',
  Boolean: 'BOOLEAN',
  Int8: 'TINYINT',
  Int16: 'SMALLINT',
  Int32: 'INTEGER',
  Int64: 'BIGINT',
  UInt8: 'UTINYINT',
  UInt16: 'USMALLINT',
  UInt32: 'UINTEGER',
  UInt64: 'UBIGINT',
  Float16: 'FLOAT',
  Float32: 'FLOAT',
  Float64: 'DOUBLE',
  Utf8: 'VARCHAR',
  LargeUtf8: 'VARCHAR',
  Utf8View: 'VARCHAR',
  Binary: 'BLOB',
  LargeBinary: 'BLOB',
  Date32: 'DATE',
  Date64: 'DATE',
};

/** Splits "A, B(C, D), E" at its top-level commas (parts trimmed, empty ones dropped). */
export function topLevelParts(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '(') depth += 1;
    else if (c === ')') depth -= 1;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(text.slice(start).trim());
  return parts.filter((p) => p !== '');
}

/**
 * The SQL word for an Arrow type name: Utf8 → VARCHAR, Int64 → BIGINT,
 * Date32 → DATE, Timestamp(…) → TIMESTAMP (WITH TIME ZONE when it has a zone),
 * Decimal128(p, s) → DECIMAL(p,s), List(x) → x[]. A name that is not an Arrow
 * form (already SQL, or another engine's words) comes back unchanged.
 */
export function sqlTypeName(type: string): string {
  const t = type.trim();
  if (t in SIMPLE) return SIMPLE[t];
  const m = /^([A-Za-z0-9]+)\((.*)\)$/s.exec(t);
  if (!m) return t;
  const [, head, inner] = m;
  const args = topLevelParts(inner);
  switch (head) {
    case 'Timestamp':
      return args[1] && args[1] !== 'None' ? 'TIMESTAMP WITH TIME ZONE' : 'TIMESTAMP';
    case 'Time32':
    case 'Time64':
      return 'TIME';
    case 'Decimal128':
    case 'Decimal256':
      return args.length === 2 ? `DECIMAL(${args[0]},${args[1]})` : 'DECIMAL';
    case 'Interval':
    case 'Duration':
      return 'INTERVAL';
    case 'Dictionary':
      return args[1] ? sqlTypeName(args[1]) : 'VARCHAR';
    case 'List':
    case 'LargeList':
      return `${sqlTypeName(inner)}[]`;
    case 'FixedSizeList':
      return args.length === 2 ? `${sqlTypeName(args[0])}[${args[1]}]` : `${sqlTypeName(inner)}[]`;
    case 'Struct':
      return 'STRUCT';
    case 'Map':
      return args.length === 2 ? `MAP(${sqlTypeName(args[0])}, ${sqlTypeName(args[1])})` : 'MAP';
    case 'Union':
      return 'UNION';
    default:
      return t;
  }
}

/**
 * The type a column shows: the engine's own words when the core sent them,
 * else the SQL word of its Arrow form. Engines that know no words of their own
 * repeat the Arrow form there, so that text goes through the mapping too.
 */
export function columnTypeText(column: { data_type?: unknown; raw_data_type?: unknown }): string {
  if (typeof column.raw_data_type === 'string' && column.raw_data_type.trim() !== '') return sqlTypeName(column.raw_data_type);
  return typeof column.data_type === 'string' ? sqlTypeName(column.data_type) : '';
}
