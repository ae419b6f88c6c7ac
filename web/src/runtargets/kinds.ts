// Where pipelines execute: the kinds the page knows, in the order shown, and
// the provider mark each one draws with.

/** The name the page gives the embedded SQL engine in kind labels and lines. */
export const EMBEDDED_SQL_ENGINE = 'DuckDB';

export interface RunTarget {
  run_target_id: string;
  kind: string;
  name: string;
  config_json: string;
  updated_at?: string | null;
}

export interface RunTargetKind {
  kind: string;
  label: string;
  line: string;
}

export const RUN_TARGET_KINDS: readonly RunTargetKind[] = [
  { kind: 'local', label: 'Local DuckDB', line: 'In-process — good for dev and small datasets' },
  {
    kind: 'local_stub',
    label: 'Local Machine',
    line: `Runs on this machine: SQL via ${EMBEDDED_SQL_ENGINE}, Python and PySpark via your system Python.`,
  },
  { kind: 'local_datafusion', label: `Local ${EMBEDDED_SQL_ENGINE} (files)`, line: 'Runs SQL against CSV/Parquet/JSON files in a directory.' },
  { kind: 'aws_glue', label: 'AWS Glue', line: 'Managed Spark — serverless on AWS' },
  { kind: 'aws_emr_serverless', label: 'Amazon EMR Serverless', line: 'Spark on EC2 — for heavier workloads' },
  { kind: 'gcp_dataproc', label: 'GCP Dataproc', line: 'Spark on GCP — serverless batches' },
  { kind: 'trino', label: 'Trino', line: 'Federated query engine' },
  { kind: 'gcp_bigquery', label: 'BigQuery', line: 'Warehouse-native execution' },
  { kind: 'custom', label: 'Custom executor', line: 'BYOC — provide your own entrypoint' },
];

/** A kind this page does not know still gets a readable label and line. */
export function runTargetKind(kind: string): RunTargetKind {
  return RUN_TARGET_KINDS.find((k) => k.kind === kind) ?? { kind, label: kind, line: 'Custom run target' };
}

const ICONS: Record<string, string> = {
  aws_glue: 'glue',
  aws_emr_serverless: 'emr',
  gcp_dataproc: 'dataproc',
  gcp_bigquery: 'bigquery',
  local_datafusion: 'local',
  local: 'local',
  local_stub: 'local_stub',
  trino: 'trino',
};

/** The provider mark a run target's kind is drawn with. */
export function runTargetKindIcon(kind: string): string {
  return ICONS[kind] ?? kind;
}
