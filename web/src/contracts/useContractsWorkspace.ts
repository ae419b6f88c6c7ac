// The Contracts workspace's state: the contract list, the semantic search over
// it, the contracts picked for a diff and which pane is open.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { shownContracts, togglePick, type ContractDiff, type SemanticContract } from './contractLogic';

export type Pane = { kind: 'list' } | { kind: 'new' } | { kind: 'edit'; id: string } | { kind: 'diff'; a: string; b: string; diff: ContractDiff };
export type ContractSearch = { ids: string[] | null; query: string; loading: boolean };

export function useContractsWorkspace() {
  const list = useCommand<SemanticContract[]>();
  const comparing = useCommand<ContractDiff>();
  const [picked, setPicked] = useState<string[]>([]);
  const [pane, setPane] = useState<Pane>({ kind: 'list' });
  const [search, setSearch] = useState<ContractSearch>({ ids: null, query: '', loading: false });
  const contracts = useMemo(() => list.value ?? [], [list.value]);

  const { track } = list;
  const load = useCallback(async () => {
    await track(async () => {
      const got = await invoke<SemanticContract[]>('semantic_contract_list', { datasetId: null, limit: 500 });
      return Array.isArray(got) ? got : [];
    });
  }, [track]);
  useEffect(() => {
    void load();
  }, [load]);

  const shown = useMemo(() => shownContracts(contracts, search.ids), [contracts, search.ids]);
  const editingId = pane.kind === 'edit' ? pane.id : null;

  const remove = async (c: SemanticContract) => {
    if (!window.confirm(`Delete contract ${c.id}? Bindings will be removed.`)) return;
    try {
      await invoke('semantic_contract_delete', { id: c.id });
    } catch {
      return;
    }
    await load();
    if (editingId === c.id) setPane({ kind: 'list' });
  };
  // A failed comparison leaves the workspace as it was.
  const diff = async () => {
    if (picked.length !== 2) return;
    const [a, b] = picked;
    const d = await comparing.run('semantic_contract_diff', { aId: a, bId: b });
    if (d) setPane({ kind: 'diff', a, b, diff: d });
  };
  const togglePicked = (id: string) => setPicked((p) => togglePick(p, id));

  return { contracts, loading: list.pending, loadError: list.error, load, picked, togglePicked, pane, setPane, search, setSearch, shown, editingId, remove, diff };
}

export type ContractsState = ReturnType<typeof useContractsWorkspace>;
