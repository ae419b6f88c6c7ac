import { useCallback, useEffect, useRef, useState } from 'react';
import { scheduleFields, STARTER_SPEC, type ScheduleFields } from '../specModel';
import { pushHistory, startHistory, type History, type PipelineSpecRow } from '../workspaceLogic';
import type { Tab } from './types';

/**
 * The pipeline open in the editor: its id, name, owner, spec text (with its
 * undo history) and schedule, the runner it is set to, and what is selected.
 */
export function usePipelineEditor() {
  const [pipelineId, setPipelineId] = useState('pl_curated_example');
  const [name, setName] = useState('Curated promote (template)');
  const [owner, setOwner] = useState('');
  const [specText, setSpecTextRaw] = useState(STARTER_SPEC);
  const [schedule, setSchedule] = useState<ScheduleFields>(() => scheduleFields(STARTER_SPEC));
  const [targetId, setTargetId] = useState('rt_local_stub');
  const [selectedNode, setSelectedNode] = useState<string | null>(null);
  const [loadedId, setLoadedId] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>('build');
  const [busy, setBusy] = useState(false);
  const [history, setHistory] = useState<History>(() => startHistory(STARTER_SPEC));
  const pendingDraft = useRef<{ id: string; json: string } | null>(null);

  // Every change of the text that is not an undo or redo goes into the history.
  const setSpecText = useCallback((text: string) => {
    setSpecTextRaw(text);
    setHistory((h) => pushHistory(h, text));
  }, []);
  useEffect(() => setSchedule(scheduleFields(specText)), [specText]);

  const withBusy = useCallback(async <T,>(f: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    try {
      return await f();
    } finally {
      setBusy(false);
    }
  }, []);

  const step = (h: History) => {
    setHistory(h);
    setSpecTextRaw(h.entries[h.cursor]);
  };

  const openFresh = (id: string, nm: string, text: string) => {
    setPipelineId(id);
    setName(nm);
    setOwner('');
    setSpecText(text);
    setLoadedId(null);
    setSelectedNode(null);
    setTab('build');
  };

  const pickBuild = (row: PipelineSpecRow) => {
    setLoadedId(row.pipeline_id);
    setTab('build');
    setPipelineId(row.pipeline_id);
    setName(row.name);
    setOwner(row.owner ?? '');
    setSpecText(row.spec_json);
    if (row.run_target_id) setTargetId(row.run_target_id);
    setSelectedNode(null);
  };

  return {
    pipelineId, setPipelineId, name, setName, owner, setOwner, specText, setSpecText, schedule, setSchedule, targetId, setTargetId,
    selectedNode, setSelectedNode, loadedId, setLoadedId, tab, setTab, busy, withBusy, history, step, pendingDraft, openFresh, pickBuild,
  };
}

export type PipelineEditor = ReturnType<typeof usePipelineEditor>;
