// The lens's three graphs and its pins: each graph is read when its mode is
// shown and on refresh; an answer that arrives after a newer read, or after
// the lens went away, is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import {
  lensPinned,
  parseGraphAnswer,
  parsePack,
  parseSnapshots,
  pinnedPayload,
  PINNED_TABLES_PREFERENCE,
  togglePinned,
  type EvidenceSnapshot,
  type GraphSource,
  type LensGraph,
} from './graphModel';

export interface GraphState {
  loading: boolean;
  error: string | null;
  graph: LensGraph | null;
}

export interface EvidenceState extends GraphState {
  snapshots: EvidenceSnapshot[];
  selectedId: string | null;
  dropped: string[];
}

const EMPTY: GraphState = { loading: false, error: null, graph: null };

export function useLensGraphs(source: GraphSource) {
  const [schema, setSchema] = useState<GraphState>(EMPTY);
  const [catalog, setCatalog] = useState<GraphState>(EMPTY);
  const [evidence, setEvidence] = useState<EvidenceState>({ ...EMPTY, snapshots: [], selectedId: null, dropped: [] });
  const [pinned, setPinned] = useState<Set<string>>(new Set());
  const generation = useRef<Record<GraphSource, number>>({ evidence: 0, schema: 0, catalog: 0 });
  // Three reads outlive any one command: each keeps its own generation, and all stop with the lens.
  const { alive } = useCommand();

  const load = useCallback((which: GraphSource) => {
    const gen = ++generation.current[which];
    const current = () => alive.current && generation.current[which] === gen;
    if (which === 'evidence') {
      setEvidence((s) => ({ ...s, loading: true, error: null }));
      invoke<unknown>('list_pipeline_evidence_snapshots', { limit: 50, surface: null }).then(
        (answer) => current() && setEvidence((s) => selectSnapshot({ ...s, loading: false, snapshots: parseSnapshots(answer) }, s.selectedId)),
        (e) => current() && setEvidence((s) => ({ ...s, loading: false, error: errorText(e) })),
      );
      return;
    }
    const set = which === 'schema' ? setSchema : setCatalog;
    set((s) => ({ ...s, loading: true, error: null }));
    invoke<unknown>(which === 'schema' ? 'get_schema_graph' : 'get_catalog_graph').then(
      (answer) => current() && set({ loading: false, error: null, graph: parseGraphAnswer(answer) }),
      (e) => current() && set((s) => ({ ...s, loading: false, error: errorText(e) })),
    );
  }, [alive]);

  useEffect(() => load(source), [source, load]);

  useEffect(() => {
    invoke<unknown>('list_workspace_preferences').then(
      (prefs) => alive.current && setPinned(lensPinned(prefs)),
      () => undefined,
    );
  }, [alive]);

  const pickSnapshot = useCallback((id: string) => setEvidence((s) => selectSnapshot(s, id)), []);

  const pinnedNow = useRef(pinned);
  pinnedNow.current = pinned;
  const togglePin = useCallback((table: string) => {
    const next = togglePinned(pinnedNow.current, table);
    pinnedNow.current = next;
    setPinned(next);
    // A failed save is not the lens's to report: the pins stay shown as chosen.
    invoke('save_workspace_preference', { name: PINNED_TABLES_PREFERENCE, payload: pinnedPayload(next) }).catch(() => undefined);
  }, []);

  return { schema, catalog, evidence, pinned, load, pickSnapshot, togglePin };
}

/** The chosen snapshot (the first when none was chosen yet) with its pack read. */
function selectSnapshot(s: EvidenceState, id: string | null): EvidenceState {
  const chosen = s.snapshots.find((x) => x.snapshot_id === id) ?? s.snapshots[0] ?? null;
  if (!chosen) return { ...s, selectedId: null, graph: null, dropped: [] };
  const pack = parsePack(chosen.pack_json);
  if (!pack.ok) return { ...s, selectedId: chosen.snapshot_id, graph: null, dropped: [], error: pack.error };
  return { ...s, selectedId: chosen.snapshot_id, graph: pack.graph, dropped: pack.dropped, error: null };
}
