// The Glue browser's state: the credentials form, whether the build allows
// discovery, and the databases → tables → schema walk.
import { useEffect, useState } from 'react';
import { invoke } from '../../lib/bridge';
import { useCommand } from '../../lib/useCommand';
import { glueConfig, type GlueForm } from '../catalogLogic';
import { useCatalogCall } from '../widgets';

export interface GlueDatabase {
  name: string;
  description?: string | null;
  location_uri?: string | null;
}
export interface GlueTable {
  database: string;
  name: string;
  format?: string | null;
  table_type?: string | null;
}
export interface GlueColumn {
  name: string;
  data_type: string;
  comment?: string | null;
}
export interface GlueDescription {
  summary: { database: string; name: string; format?: string | null; table_type?: string | null; location?: string | null };
  partition_keys: GlueColumn[];
  columns: GlueColumn[];
  parameters?: Record<string, string>;
}

/** False once the build says discovery is off, or could not say. */
function useGlueEnabled(): boolean {
  const { value: enabled, error, track } = useCommand<boolean>();
  useEffect(() => {
    void track(async () => {
      try {
        return (await invoke<unknown>('glue_catalog_feature_enabled', {})) === true;
      } catch (e) {
        console.warn('[GlueCatalogBrowser] glue_catalog_feature_enabled failed:', e);
        throw e;
      }
    });
  }, [track]);
  return enabled !== false && error === null;
}

export function useGlueBrowser() {
  const { call } = useCatalogCall();
  // The credentials live in this tab's memory only and go to the core with each call.
  const [form, setForm] = useState<GlueForm>({ region: '', accessKeyId: '', secretAccessKey: '', sessionToken: '', endpoint: '', catalogId: '' });
  const disabled = !useGlueEnabled();
  const [busy, setBusy] = useState<'databases' | 'tables' | 'schema' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [databases, setDatabases] = useState<GlueDatabase[]>([]);
  const [database, setDatabase] = useState<string | null>(null);
  const [tables, setTables] = useState<GlueTable[]>([]);
  const [table, setTable] = useState<string | null>(null);
  const [schema, setSchema] = useState<GlueDescription | null>(null);
  const set = (k: keyof GlueForm) => (e: React.ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value }));
  const cfg = () => glueConfig(form);
  const loadDatabases = async () => {
    setBusy('databases');
    setError(null);
    setDatabases([]);
    setTables([]);
    setDatabase(null);
    setTable(null);
    setSchema(null);
    const r = await call<GlueDatabase[]>('list_glue_databases', { cfg: cfg() }, 'glue databases');
    setBusy(null);
    if (!r.ok) return setError(r.error);
    setDatabases(Array.isArray(r.value) ? r.value : []);
  };
  const chooseDatabase = async (name: string) => {
    setDatabase(name);
    setTables([]);
    setTable(null);
    setSchema(null);
    setBusy('tables');
    setError(null);
    const r = await call<GlueTable[]>('list_glue_tables', { cfg: cfg(), database: name }, name);
    setBusy(null);
    if (!r.ok) return setError(r.error);
    setTables(Array.isArray(r.value) ? r.value : []);
  };
  const chooseTable = async (name: string) => {
    if (!database) return;
    setTable(name);
    setBusy('schema');
    setError(null);
    const r = await call<GlueDescription>('describe_glue_table', { cfg: cfg(), database, table: name }, `${database}.${name}`);
    setBusy(null);
    if (!r.ok) return setError(r.error);
    setSchema(r.value);
  };
  return { form, set, disabled, busy, error, databases, database, tables, table, schema, loadDatabases, chooseDatabase, chooseTable };
}
