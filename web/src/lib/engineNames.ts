// The engines and sinks as a person names them. The core's identifiers
// ("local_datafusion", "datafusion_lakehouse") stay in stored rows and calls;
// only what is shown goes through here.

const ENGINE_NAMES: Record<string, string> = {
  local_datafusion: 'Files on this machine',
  datafusion_lakehouse: 'Files in cloud storage',
  rest_json: 'REST / JSON endpoint',
  postgresql: 'PostgreSQL',
  redshift: 'Amazon Redshift',
  trino: 'Trino',
  bigquery: 'BigQuery',
  mongodb: 'MongoDB',
  local_stub: 'Sample engine',
};

/** An engine kind in words; one this page does not know reads with spaces for its underscores. */
export function engineName(kind: string | null | undefined): string {
  const k = (kind ?? '').trim();
  if (!k) return 'none';
  return Object.hasOwn(ENGINE_NAMES, k.toLowerCase()) ? ENGINE_NAMES[k.toLowerCase()] : k.replace(/_/g, ' ');
}

/**
 * Where a dataset's data lies, in words: the local engine's own scheme is the table's
 * name on this machine; any other address (s3://, a path) is already what a person reads.
 */
export function sinkText(uri: string | null | undefined): string {
  const u = (uri ?? '').trim();
  if (!u) return 'not set';
  const m = /^local_datafusion:\/\/(.+)$/i.exec(u);
  return m ? `${m[1]} (on this machine)` : u;
}
