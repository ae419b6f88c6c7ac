// The pipeline workspace: one pipeline spec at a time, edited as a graph,
// saved as a build, run and followed. The spec text is the one piece of state
// every panel reads; specModel.ts rewrites it.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  Alert,
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Divider,
  IconButton,
  InputBase,
  ListItemIcon,
  ListItemText,
  Menu,
  MenuItem,
  Paper,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { Maximize, MoreHorizontal, Plus, Redo2, Trash2, Undo2, ZoomIn, ZoomOut } from 'lucide-react';
import { ThreePaneFrame } from '../components/ThreePaneFrame';
import { copyText } from '../lib/copyText';
import { errorText, invoke, invokeQuiet } from '../lib/bridge';
import { schemaTables } from '../profile/profileLogic';
import { runTargetKindIcon } from '../runtargets/kinds';
import type { Severity } from '../lib/toastQueue';
import { LineageSpine } from '../dictionary/LineageSpine';
import type { LineageEvent } from '../dictionary/lineageSpine';
import { PipelineCanvas, type CanvasHandle } from './PipelineCanvas';
import { DryRunPolicyPanel, SchemaChangeApprovals } from './GovernPanels';
import { PublishTargetEditor } from './PublishTargetEditor';
import { MappingStudio } from './MappingStudio';
import { RuleDialog } from './RuleDialog';
import { seedArgs } from './draftBox';
import { RunEstimate } from './RunEstimate';
import { RunsTab, RunTargetSelect, type DqReport } from './RunsTab';
import { StepInspector, StepPalette, usePaletteState } from './StepPanels';
import { upstreamColumns } from './mapping';
import { isActiveStatus, localTime, startPolling, type PipelineRun, type RunLogLine } from './runs';
import { severityLabel } from './rules';
import {
  catalogTemplates,
  clockPipelineId,
  dataOpsRows,
  newNodeId,
  parseSpec,
  scheduleFields,
  scheduleOverlays,
  specForSave,
  STARTER_SPEC,
  updateNode,
  type CatalogDataset,
  type DataOpsScheduleRow,
  type ScheduleFields,
  type SpecNode,
} from './specModel';
import {
  canRedo,
  canUndo,
  draftId,
  draftingContext,
  draftOutcome,
  draftPair,
  pushHistory,
  redo,
  sampleRowsOf,
  sampleRowsSql,
  saveState,
  startHistory,
  undo,
  type History,
  type PipelineSpecRow,
  type RunTargetRow,
  type SampleRows,
  type SinkProfile,
} from './workspaceLogic';

type Tab = 'build' | 'code' | 'settings' | 'runs' | 'govern';

export interface DqRuleRow {
  rule_id: string;
  name: string;
  rule_json: string;
  severity: string;
  updated_at?: string | null;
}

/**
 * A spec handed to the workspace from elsewhere, opened unsaved; or, with
 * `runNow`, a saved build to open and start a full run of.
 */
export type OpenSpecRequest = { pipelineId: string; name: string; specJson: string; nonce: number; runNow?: undefined } | { pipelineId: string; runNow: true; nonce: number };

export interface PipelineWorkspaceProps {
  toast(text: string, severity?: Severity): void;
  /** The shell's dry-run requests; a request raised before this screen opened is still answered once. */
  dryRunCounter: number;
  /** The shell's counter value last answered, kept by the shell across openings of the screen. */
  dryRunHandled?: number;
  onDryRunHandled?(value: number): void;
  /** Requests of the hosting view itself (the wrangle header's "Dry-run"). */
  localDryRuns?: number;
  draftCounter: number;
  draftGoal?: string;
  openRequest?: OpenSpecRequest | null;
  headerActions?: ReactNode;
}

// The last run-now request answered; the screen remounts on every visit.
let runNowHandled = 0;

const LIST_ARGS = { specs: { limit: 200 }, rules: { limit: 200 }, targets: { limit: 50 } };

export function PipelineWorkspace(props: PipelineWorkspaceProps) {
  const { toast } = props;
  const [pipelineId, setPipelineId] = useState('pl_curated_example');
  const [name, setName] = useState('Curated promote (template)');
  const [owner, setOwner] = useState('');
  const [specText, setSpecTextRaw] = useState(STARTER_SPEC);
  const [schedule, setSchedule] = useState<ScheduleFields>(() => scheduleFields(STARTER_SPEC));
  const [targetId, setTargetId] = useState('rt_local_stub');
  const [selectedNode, setSelectedNode] = useState<string | null>(null);
  const [selectedRun, setSelectedRun] = useState<string | null>(null);
  const [loadedId, setLoadedId] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>('build');
  const [busy, setBusy] = useState(false);
  const [history, setHistory] = useState<History>(() => startHistory(STARTER_SPEC));
  const pendingDraft = useRef<{ id: string; json: string } | null>(null);

  const [specs, setSpecs] = useState<PipelineSpecRow[]>([]);
  const [rules, setRules] = useState<DqRuleRow[]>([]);
  const [targets, setTargets] = useState<RunTargetRow[]>([]);
  const [runs, setRuns] = useState<PipelineRun[]>([]);
  const [log, setLog] = useState<RunLogLine[]>([]);
  const [reports, setReports] = useState<DqReport[]>([]);
  const [datasets, setDatasets] = useState<CatalogDataset[]>([]);
  const [sinks, setSinks] = useState<SinkProfile[]>([]);
  const [schema, setSchema] = useState<unknown>(null);
  const [samples, setSamples] = useState<SampleRows[]>([]);
  const [opsRows, setOpsRows] = useState<DataOpsScheduleRow[]>([]);
  const [lineage, setLineage] = useState<LineageEvent[] | null>(null);

  const [buildsMenu, setBuildsMenu] = useState<HTMLElement | null>(null);
  const [templatesMenu, setTemplatesMenu] = useState<HTMLElement | null>(null);
  const [runnerMenu, setRunnerMenu] = useState<HTMLElement | null>(null);
  const [moreMenu, setMoreMenu] = useState<HTMLElement | null>(null);
  const [editingName, setEditingName] = useState<string | null>(null);
  const [draftOpen, setDraftOpen] = useState(false);
  const [goal, setGoal] = useState('');
  const [dagReport, setDagReport] = useState<{ valid: boolean; errors: string[] } | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [ruleOpen, setRuleOpen] = useState(false);
  const [mappingOpen, setMappingOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(true);
  const [refineText, setRefineText] = useState('');
  const [refining, setRefining] = useState(false);
  const canvas = useRef<CanvasHandle>(null);
  const palette = usePaletteState(specText, targets.find((t) => t.run_target_id === targetId)?.kind);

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

  const loadLists = useCallback(async (first = false) => {
    try {
      const [s, r, t] = await Promise.all([
        invoke<PipelineSpecRow[]>('list_pipeline_specs', LIST_ARGS.specs),
        invoke<DqRuleRow[]>('list_dq_rules', LIST_ARGS.rules),
        invoke<RunTargetRow[]>('list_run_targets', LIST_ARGS.targets),
      ]);
      setSpecs(s ?? []);
      setRules(r ?? []);
      setTargets(t ?? []);
    } catch (e) {
      if (first) toast(`Failed to load pipelines: ${errorText(e)}`, 'error');
    }
  }, [toast]);

  const loadDatasets = useCallback(async () => {
    setDatasets((await invokeQuiet<CatalogDataset[]>('list_catalog_datasets', { limit: 300, layer: null })) ?? []);
  }, []);

  useEffect(() => {
    void withBusy(async () => {
      await loadLists(true);
      const info = await invokeQuiet<unknown>('get_schema_info');
      const parsed = typeof info === 'string' ? (() => { try { return JSON.parse(info); } catch { return null; } })() : info ?? null;
      setSchema(parsed);
      await loadDatasets();
      setSinks((await invokeQuiet<SinkProfile[]>('list_sink_profiles', { limit: 300 })) ?? []);
      setOpsRows(dataOpsRows(await invokeQuiet<unknown>('list_workspace_preferences')));
      const tables = schemaTables(parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null).slice(0, 3);
      const got: SampleRows[] = [];
      for (const t of tables) {
        const rows = sampleRowsOf(t, await invokeQuiet<unknown>('execute_query', { sql: sampleRowsSql(t) }));
        if (rows) got.push(rows);
      }
      setSamples(got);
    });
    // The screen loads once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const loadRuns = useCallback(async (id: string) => {
    if (!id) return setRuns([]);
    try {
      setRuns((await invoke<PipelineRun[]>('list_pipeline_runs', { pipelineId: id, limit: 50 })) ?? []);
    } catch (e) {
      toast(`Could not load runs: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  useEffect(() => void loadRuns(pipelineId), [pipelineId, loadRuns]);

  const loadLog = useCallback(async (runId: string) => {
    try {
      setLog((await invoke<RunLogLine[]>('list_pipeline_run_logs', { runId, limit: 500 })) ?? []);
    } catch {
      setLog([]);
    }
  }, []);
  const loadReports = useCallback(async (runId: string) => {
    try {
      setReports((await invoke<DqReport[]>('list_dq_run_reports', { runId })) ?? []);
    } catch (e) {
      toast(`Failed to load DQ reports: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  useEffect(() => {
    if (!selectedRun) return;
    void loadLog(selectedRun);
    void loadReports(selectedRun);
  }, [selectedRun, loadLog, loadReports]);

  // Polling follows the selected run while the list shows it active; a new
  // list does not restart it, a new run or a status change does.
  const selectedStatus = runs.find((r) => r.run_id === selectedRun)?.status;
  const pollActive = !!selectedRun && isActiveStatus(selectedStatus);
  useEffect(() => {
    if (!pollActive || !selectedRun) return;
    return startPolling(
      async () => {
        const row = await invoke<PipelineRun>('poll_pipeline_run', { runId: selectedRun });
        void loadRuns(pipelineId);
        void loadLog(selectedRun);
        return row?.status ?? '';
      },
      (e) => console.warn('[PipelinesPanel] poll_pipeline_run failed:', e),
      { setTimeout: (f, ms) => window.setTimeout(f, ms), clearTimeout: (h) => window.clearTimeout(h as number) },
    );
  }, [pollActive, selectedRun, pipelineId, loadRuns, loadLog]);

  const context = useMemo(
    () => draftingContext({ engineKind: schemaEngine(schema), schema, datasets, sinks, samples, targets }),
    [schema, datasets, sinks, samples, targets],
  );
  const templates = useMemo(() => catalogTemplates(datasets), [datasets]);
  const overlays = useMemo(() => scheduleOverlays(pipelineId, schedule, opsRows), [pipelineId, schedule, opsRows]);
  const status = saveState(pipelineId, specText, specs);
  const isSaved = specs.some((s) => s.pipeline_id === pipelineId);
  const targetName = targets.find((t) => t.run_target_id === targetId)?.name;

  const openFresh = (id: string, nm: string, text: string) => {
    setPipelineId(id);
    setName(nm);
    setOwner('');
    setSpecText(text);
    setLoadedId(null);
    setSelectedNode(null);
    setTab('build');
  };

  useEffect(() => {
    const r = props.openRequest;
    if (!r) return;
    if (!r.runNow) return openFresh(r.pipelineId, r.name, r.specJson);
    // The build is read afresh: the lists of this opening may not have arrived yet.
    void (async () => {
      let rows: PipelineSpecRow[];
      try {
        rows = (await invoke<PipelineSpecRow[]>('list_pipeline_specs', LIST_ARGS.specs)) ?? [];
      } catch (e) {
        return toast(`Run failed: ${errorText(e)}`, 'error');
      }
      const row = rows.find((b) => b.pipeline_id === r.pipelineId);
      if (!row) return toast(`Run failed: no saved build ${r.pipelineId}`, 'error');
      pickBuild(row);
      // Coming back to the screen shows the build again without a second run.
      if (r.nonce === runNowHandled) return;
      runNowHandled = r.nonce;
      await runRef.current(false, row);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.openRequest?.nonce]);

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

  const save = () =>
    withBusy(async () => {
      const before = specText;
      const text = specForSave(specText, schedule);
      try {
        const row = await invoke<PipelineSpecRow | null>('upsert_pipeline_spec', { pipelineId, name, specJson: text, owner: owner.trim() || null });
        // The core keeps the pipeline spec in its own form; that form is what "Saved" compares against.
        setSpecText(typeof row?.spec_json === 'string' ? row.spec_json : text);
        toast('Build saved', 'success');
        const pending = pendingDraft.current;
        if (pending) {
          pendingDraft.current = null;
          await invokeQuiet('record_nl_draft_outcome', { draftId: pending.id, outcome: draftOutcome(before, pending.json) });
        }
        await loadLists();
        setLoadedId(pipelineId);
      } catch (e) {
        toast(`Could not save build: ${errorText(e)}`, 'error');
      }
    });

  const run = useCallback(
    (dry: boolean, build?: PipelineSpecRow) =>
      withBusy(async () => {
        // A build picked elsewhere runs as saved; its fields reach the editor only on the next render.
        const pid = build?.pipeline_id ?? pipelineId;
        const runTarget = build?.run_target_id ?? targetId;
        if (!pid.trim()) return;
        try {
          const a = await invoke<{ run_id: string; status: string; dry_run_report?: unknown }>('run_pipeline_phase3_stub', {
            pipelineId: pid,
            dryRun: dry,
            runTargetId: runTarget.trim() || null,
            specJson: build?.spec_json ?? specText,
            pipelineName: build?.name ?? name,
          });
          toast(`Run ${a.run_id} (${a.status})`, 'success');
          if (dry && a.dry_run_report) toast('Dry-run report attached to outcome (see run summary JSON)', 'info');
          setSelectedRun(a.run_id);
          setTab('runs');
          await loadRuns(pid);
          await loadReports(a.run_id);
          await loadLog(a.run_id);
        } catch (e) {
          toast(`Run failed: ${errorText(e)}`, 'error');
        }
      }),
    [withBusy, pipelineId, targetId, specText, name, toast, loadRuns, loadReports, loadLog],
  );

  // A new non-zero value of the shell's counter asks for one dry run.
  const runRef = useRef(run);
  runRef.current = run;
  const idRef = useRef(pipelineId);
  idRef.current = pipelineId;
  const requestDryRun = useCallback(() => {
    if (!idRef.current.trim()) return toast('Pick or draft a pipeline id before running.', 'info');
    void runRef.current(true);
  }, [toast]);
  const seenDryRun = useRef(props.dryRunHandled ?? props.dryRunCounter);
  const { onDryRunHandled } = props;
  useEffect(() => {
    if (props.dryRunCounter === seenDryRun.current) return;
    seenDryRun.current = props.dryRunCounter;
    onDryRunHandled?.(props.dryRunCounter);
    if (props.dryRunCounter) requestDryRun();
  }, [props.dryRunCounter, onDryRunHandled, requestDryRun]);
  const seenLocal = useRef(props.localDryRuns ?? 0);
  useEffect(() => {
    if (!props.localDryRuns || props.localDryRuns === seenLocal.current) return;
    seenLocal.current = props.localDryRuns;
    requestDryRun();
  }, [props.localDryRuns, requestDryRun]);

  const seenDraft = useRef(props.draftCounter);
  useEffect(() => {
    if (props.draftCounter === seenDraft.current) return;
    seenDraft.current = props.draftCounter;
    if (!props.draftCounter) return;
    if (props.draftGoal) setGoal(props.draftGoal);
    setDraftOpen(true);
  }, [props.draftCounter, props.draftGoal]);

  const draft = () =>
    withBusy(async () => {
      try {
        const { json, warnings } = draftPair(await invoke('draft_pipeline_from_nl', { goal: goal.trim(), context }));
        const id = draftId('pipeline');
        void invokeQuiet('record_nl_draft_seed', seedArgs(id, 'pipeline', goal.trim(), json, warnings));
        setSpecText(json);
        pendingDraft.current = { id, json };
        setLoadedId(null);
        setDraftOpen(false);
        setGoal('');
        setTab('build');
        if (warnings.length) toast(`Build drafted with ${warnings.length} note(s). Review before running.`, 'warning');
        else toast('Build drafted. Review before running.', 'success');
      } catch (e) {
        toast(`Could not create build: ${errorText(e)}`, 'error');
      }
    });

  const refine = async () => {
    const instruction = refineText.trim();
    if (!instruction || refining) return;
    setRefining(true);
    try {
      const { json, warnings } = draftPair(await invoke('refine_pipeline_from_nl', { instruction, specJson: specText, context }));
      setSpecText(json);
      setRefineText('');
      if (warnings.length) toast(`Refined with ${warnings.length} warning(s).`, 'warning');
      else toast('Pipeline refined — review the changes.', 'success');
    } catch (e) {
      toast(`Refinement failed: ${errorText(e)}`, 'error');
    } finally {
      setRefining(false);
    }
  };

  const checkSetup = () =>
    withBusy(async () => {
      try {
        const r = await invoke<{ valid?: boolean; errors?: string[] }>('validate_pipeline_dag', { specJson: specText });
        setDagReport({ valid: !!r?.valid && !(r?.errors ?? []).length, errors: r?.errors ?? [] });
      } catch (e) {
        setDagReport({ valid: false, errors: [errorText(e)] });
      }
    });

  const remove = () =>
    withBusy(async () => {
      setDeleteOpen(false);
      try {
        await invoke('delete_pipeline_spec', { pipelineId });
        toast('Build deleted', 'info');
        setLoadedId(null);
        await loadLists();
      } catch (e) {
        toast(`Could not delete build: ${errorText(e)}`, 'error');
      }
    });

  const pickRunner = async (id: string) => {
    setRunnerMenu(null);
    setTargetId(id);
    const pid = pipelineId || loadedId;
    if (!pid) return;
    try {
      await invoke('set_pipeline_run_target', { pipelineId: pid, runTargetId: id.trim() || null });
    } catch (e) {
      toast(`Saving run target failed: ${errorText(e)}`, 'warning');
    }
  };

  const poll = () =>
    withBusy(async () => {
      if (!selectedRun) return;
      try {
        const row = await invoke<PipelineRun>('poll_pipeline_run', { runId: selectedRun });
        toast(`Polled ${selectedRun} → ${row?.status}`, 'info');
        await loadRuns(pipelineId);
        await loadLog(selectedRun);
      } catch (e) {
        toast(`Poll failed: ${errorText(e)}`, 'error');
      }
    });

  const cancel = () =>
    withBusy(async () => {
      if (!selectedRun) return;
      try {
        const done = await invoke<boolean>('cancel_pipeline_run', { runId: selectedRun });
        toast(done ? 'Run marked cancelled' : 'Run already terminal (no-op)', 'info');
        await loadRuns(pipelineId);
      } catch (e) {
        toast(`Cancel failed: ${errorText(e)}`, 'error');
      }
    });

  const insertNode = (partial: Omit<SpecNode, 'id'>, hint: string) => {
    const parsed = parseSpec(specText);
    if (!parsed.ok) return toast(`Could not add node: ${parsed.error}`, 'error');
    const id = newNodeId(hint || partial.kind || 'node', parsed.spec.nodes.map((n) => n.id));
    const r = canvas.current?.addNode(partial, id);
    if (!r) toast(`Could not add node: ${id}`, 'error');
  };

  const updateSelected = (patch: Partial<SpecNode>) => {
    if (!selectedNode) return;
    const r = updateNode(specText, { ...patch, id: selectedNode });
    if (r.ok) setSpecText(r.text);
    else toast(r.error, 'error');
  };

  const step = (h: History) => {
    setHistory(h);
    setSpecTextRaw(h.entries[h.cursor]);
  };

  const loadLineage = () =>
    withBusy(async () => {
      try {
        setLineage((await invoke<LineageEvent[]>('list_lineage_events', { artifactType: 'pipeline_spec', artifactId: pipelineId, limit: 50 })) ?? []);
      } catch (e) {
        toast(`Lineage load failed: ${errorText(e)}`, 'error');
      }
    });

  const logStubLineage = () =>
    withBusy(async () => {
      try {
        await invoke('record_lineage_event', {
          lineageId: `ln_${pipelineId}_${Date.now()}`,
          parentLineageId: null,
          runId: null,
          stage: 'pipeline_spec_drafted',
          artifactType: 'pipeline_spec',
          artifactId: pipelineId,
          payloadJson: JSON.stringify({ note: 'Phase 3 stub lineage edge (KB only).' }),
        });
        toast('Recorded lineage stub for this pipeline id', 'success');
      } catch (e) {
        return toast(`Lineage record failed: ${errorText(e)}`, 'error');
      }
      await loadLineage();
    });

  const exportManifest = () =>
    withBusy(async () => {
      try {
        const text = await invoke<string>('export_distribution_manifest');
        if (!(await copyText(typeof text === 'string' ? text : JSON.stringify(text)))) throw new Error('the clipboard refused the text');
        toast('Distribution manifest copied to clipboard (JSON)', 'success');
      } catch (e) {
        toast(`Export failed: ${errorText(e)}`, 'error');
      }
    });

  const activeStage = !runs.length ? 'ingest' : ['dry_run_ok', 'running', 'queued'].includes(runs[0].status) ? 'transform' : 'publish';
  const tabs: Array<[Tab, string]> = [
    ['build', 'Build'],
    ['code', 'Code'],
    ['settings', 'Settings'],
    ['runs', runs.length ? `Runs · ${runs.length}` : 'Runs'],
    ['govern', `Govern · ${rules.length}`],
  ];

  return (
    <Box data-testid="pipeline-workspace" sx={{ display: 'flex', flexDirection: 'column', height: 'calc(100vh - 110px)', minHeight: 520 }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', px: 2, py: 1, flexWrap: 'wrap', rowGap: 1 }}>
        <Button variant="outlined" size="small" onClick={(e) => setBuildsMenu(e.currentTarget)}>
          Builds ({specs.length})
        </Button>
        <Menu anchorEl={buildsMenu} open={!!buildsMenu} onClose={() => setBuildsMenu(null)}>
          <MenuItem onClick={() => (setBuildsMenu(null), openFresh(clockPipelineId(), 'New pipeline', STARTER_SPEC))}>New build</MenuItem>
          <MenuItem onClick={() => (setBuildsMenu(null), setDraftOpen(true))}>Describe a build…</MenuItem>
          {specs.length > 0 && <Divider />}
          {specs.map((s) => (
            <MenuItem key={s.pipeline_id} selected={s.pipeline_id === pipelineId} onClick={() => (setBuildsMenu(null), pickBuild(s))}>
              <ListItemText primary={s.name} secondary={s.pipeline_id} />
            </MenuItem>
          ))}
        </Menu>
        {editingName === null ? (
          <Typography variant="h6" data-testid="build-name" onClick={() => setEditingName(name)} sx={{ cursor: 'text', fontSize: 18 }}>
            {name || 'Untitled build'}
          </Typography>
        ) : (
          <InputBase
            autoFocus
            value={editingName}
            onChange={(e) => setEditingName(e.target.value)}
            onBlur={() => {
              const t = editingName.trim();
              if (t && t !== name) setName(t);
              setEditingName(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
              if (e.key === 'Escape') setEditingName(null);
            }}
            inputProps={{ 'aria-label': 'Build name' }}
          />
        )}
        <Chip size="small" data-testid="save-state" label={status} color={status === 'Saved' ? 'success' : status === 'Unsaved changes' ? 'warning' : 'default'} />
        <Box sx={{ flex: 1 }} />
        <Button variant="contained" size="small" disabled={busy} onClick={() => void save()}>
          Save
        </Button>
        {targets.length > 0 && (
          <>
            <Tooltip title={targetName ? `Runs on ${targetName}` : 'Choose where this runs'}>
              <Button size="small" variant="outlined" onClick={(e) => setRunnerMenu(e.currentTarget)}>
                {targetName ?? 'Choose runner'}
              </Button>
            </Tooltip>
            <Menu anchorEl={runnerMenu} open={!!runnerMenu} onClose={() => setRunnerMenu(null)}>
              {targets.map((t) => (
                <MenuItem key={t.run_target_id} selected={t.run_target_id === targetId} onClick={() => void pickRunner(t.run_target_id)}>
                  <ListItemIcon>
                    <Chip size="small" label={runTargetKindIcon(t.kind)} />
                  </ListItemIcon>
                  <ListItemText primary={t.name} secondary={t.kind} />
                </MenuItem>
              ))}
            </Menu>
          </>
        )}
        <Button size="small" variant="contained" color="success" disabled={busy} onClick={() => void run(false)}>
          Run
        </Button>
        <IconButton size="small" aria-label="More actions" onClick={(e) => setMoreMenu(e.currentTarget)}>
          <MoreHorizontal size={18} />
        </IconButton>
        <Menu anchorEl={moreMenu} open={!!moreMenu} onClose={() => setMoreMenu(null)}>
          <MenuItem onClick={() => (setMoreMenu(null), void checkSetup())}>Check setup</MenuItem>
          <MenuItem disabled={!isSaved} onClick={() => (setMoreMenu(null), setDeleteOpen(true))}>
            Delete build…
          </MenuItem>
        </Menu>
        {props.headerActions}
      </Stack>
      <Stack direction="row" spacing={1} sx={{ px: 2 }}>
        <Tooltip title="Clone the current pipeline as a new draft">
          <span>
            <Button size="small" disabled={!specText.trim()} onClick={() => openFresh(clockPipelineId(), `Copy of ${name || 'pipeline'}`, specText)}>
              Clone
            </Button>
          </span>
        </Tooltip>
        <Button size="small" onClick={(e) => setTemplatesMenu(e.currentTarget)}>
          Start from template…
        </Button>
        <Menu anchorEl={templatesMenu} open={!!templatesMenu} onClose={() => setTemplatesMenu(null)}>
          {templates.map((t) => (
            <MenuItem key={t.id} onClick={() => (setTemplatesMenu(null), openFresh(clockPipelineId(), t.name, JSON.stringify(t.spec, null, 2)))}>
              <ListItemText primary={t.name} secondary={t.description} slotProps={{ secondary: { sx: { whiteSpace: 'normal', maxWidth: 420 } } }} />
            </MenuItem>
          ))}
        </Menu>
      </Stack>
      <Stack direction="row" role="tablist" spacing={2} sx={{ px: 2, borderBottom: 1, borderColor: 'divider' }}>
        {tabs.map(([id, label]) => (
          <Box
            key={id}
            role="tab"
            tabIndex={0}
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), setTab(id))}
            sx={{ py: 1, cursor: 'pointer', fontWeight: tab === id ? 700 : 400, borderBottom: tab === id ? '2px solid' : '2px solid transparent', borderColor: tab === id ? 'primary.main' : 'transparent' }}
          >
            {label}
          </Box>
        ))}
      </Stack>
      <Box sx={{ flex: 1, minHeight: 0, overflow: tab === 'build' ? 'hidden' : 'auto' }}>
        {tab === 'build' && (
          <Box sx={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
            <Box sx={{ flex: 1, minHeight: 280 }}>
              <ThreePaneFrame
                id="pipelines_visual_layout"
                layoutStorageKey="pipelines_visual_layout"
                navLabel="Step palette"
                inspectorLabel="Step properties"
                navShare={{ default: 18, min: 14, max: 28 }}
                inspectorShare={{ default: 22, min: 16 }}
                navOpen={paletteOpen}
                onNavOpenChange={setPaletteOpen}
                inspectorOpen={!!selectedNode}
                onInspectorOpenChange={(open) => !open && setSelectedNode(null)}
                inspectorToggle={false}
                nav={<StepPalette datasets={datasets} state={palette} onInsert={insertNode} onClose={() => setPaletteOpen(false)} onRefresh={() => void loadDatasets()} />}
                canvas={
                  <Box sx={{ position: 'relative', height: '100%' }}>
                    <PipelineCanvas
                      ref={canvas}
                      specText={specText}
                      selectedId={selectedNode}
                      editable
                      overlays={overlays}
                      fitKey={pipelineId}
                      onChange={setSpecText}
                      onSelect={setSelectedNode}
                    />
                    <Paper sx={{ position: 'absolute', top: 8, right: 8, display: 'flex', flexDirection: 'column', zIndex: 5 }}>
                      <CanvasButton label="Fit to view" onClick={() => canvas.current?.fitView()} icon={<Maximize size={16} />} />
                      <CanvasButton label="Zoom in" onClick={() => canvas.current?.zoomIn()} icon={<ZoomIn size={16} />} />
                      <CanvasButton label="Zoom out" onClick={() => canvas.current?.zoomOut()} icon={<ZoomOut size={16} />} />
                      <CanvasButton label="Delete selected (Del)" disabled={!selectedNode} onClick={() => canvas.current?.deleteSelected()} icon={<Trash2 size={16} />} />
                      <CanvasButton label="Undo (⌘Z)" disabled={!canUndo(history)} onClick={() => step(undo(history))} icon={<Undo2 size={16} />} />
                      <CanvasButton label="Redo (⇧⌘Z)" disabled={!canRedo(history)} onClick={() => step(redo(history))} icon={<Redo2 size={16} />} />
                    </Paper>
                    {!paletteOpen && (
                      <Button size="small" startIcon={<Plus size={14} />} sx={{ position: 'absolute', top: 8, left: 8, zIndex: 5 }} variant="outlined" onClick={() => setPaletteOpen(true)}>
                        Add step
                      </Button>
                    )}
                  </Box>
                }
                inspector={
                  selectedNode && (
                    <Box sx={{ p: 1.5 }}>
                      <Box sx={{ display: 'flex', alignItems: 'center', mb: 1 }}>
                        <Typography variant="subtitle2" sx={{ flex: 1 }}>
                          Step properties
                        </Typography>
                        <Button size="small" onClick={() => setSelectedNode(null)}>
                          Close
                        </Button>
                      </Box>
                      <StepInspector
                        key={selectedNode}
                        specText={specText}
                        nodeId={selectedNode}
                        pipelineId={pipelineId}
                        sourceColumns={upstreamColumns(specText, selectedNode, samples, datasets)}
                        onUpdate={updateSelected}
                        estimate={<RunEstimate specText={specText} busy={busy} toast={toast} />}
                      />
                    </Box>
                  )
                }
              />
            </Box>
            <Box sx={{ display: 'flex', gap: 1, p: 1, borderTop: 1, borderColor: 'divider' }}>
              <TextField
                size="small"
                fullWidth
                placeholder={'Ask Korvudb to change this build… e.g. "make it incremental"'}
                value={refineText}
                onChange={(e) => setRefineText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.shiftKey) {
                    e.preventDefault();
                    void refine();
                  }
                }}
              />
              <Button variant="outlined" disabled={refining || !refineText.trim()} onClick={() => void refine()}>
                {refining ? '…' : 'Update'}
              </Button>
            </Box>
          </Box>
        )}
        {tab === 'runs' && (
          <RunsTab
            busy={busy}
            runs={runs}
            loaded={!!loadedId && loadedId === pipelineId}
            selectedRunId={selectedRun}
            log={log}
            reports={reports}
            targets={targets}
            targetId={targetId}
            onTarget={setTargetId}
            onRun={(dry) => void run(dry)}
            onRefresh={() => void loadRuns(pipelineId)}
            onPoll={() => void poll()}
            onCancel={() => void cancel()}
            onSelect={setSelectedRun}
          />
        )}
        {tab === 'code' && (
          <Box sx={{ p: 2 }}>
            <RunTargetSelect targets={targets} value={targetId} onChange={setTargetId} />
            <Typography variant="caption" color="text.secondary" component="div" sx={{ my: 1 }}>
              Changing the run target recompiles the script for its dialect (the embedded SQL engine's, BigQuery's or Spark SQL).
            </Typography>
            <CompiledScript specText={specText} pipelineId={pipelineId} runTargetId={targetId} />
          </Box>
        )}
        {tab === 'settings' && (
          <Box sx={{ p: 2, maxWidth: 640, display: 'grid', gap: 1.5 }}>
            <Typography variant="subtitle1">Pipeline details</Typography>
            <TextField size="small" label="Pipeline ID" value={pipelineId} onChange={(e) => setPipelineId(e.target.value)} />
            <TextField size="small" label="Name" value={name} onChange={(e) => setName(e.target.value)} />
            <TextField size="small" label="Owner" value={owner} onChange={(e) => setOwner(e.target.value)} />
            <Typography variant="subtitle1">Schedule</Typography>
            <TextField size="small" label="Cron" value={schedule.cron} onChange={(e) => setSchedule({ ...schedule, cron: e.target.value })} />
            <TextField size="small" label="Timezone" value={schedule.timezone} onChange={(e) => setSchedule({ ...schedule, timezone: e.target.value })} />
            <TextField size="small" label="Upstream pipeline IDs (comma-separated)" value={schedule.upstream} onChange={(e) => setSchedule({ ...schedule, upstream: e.target.value })} />
            <Typography variant="subtitle1">Lineage &amp; developer tools</Typography>
            <Stack direction="row" spacing={1}>
              <Button size="small" variant="outlined" disabled={busy} onClick={() => void loadLineage()}>
                Refresh lineage
              </Button>
              <Button size="small" variant="outlined" disabled={busy} onClick={() => void logStubLineage()}>
                Log stub lineage
              </Button>
              <Button size="small" variant="outlined" disabled={busy} onClick={() => void exportManifest()}>
                Export manifest
              </Button>
            </Stack>
            <LineageSpine events={lineage ?? []} activeStage={activeStage} />
            {lineage && (
              <Box component="pre" sx={{ maxHeight: 180, overflow: 'auto', fontSize: 12, bgcolor: 'action.hover', p: 1, m: 0, borderRadius: 1 }}>
                {JSON.stringify(lineage, null, 2)}
              </Box>
            )}
            <PublishTargetEditor specText={specText} onChange={setSpecText} />
          </Box>
        )}
        {tab === 'govern' && (
          <Box sx={{ p: 2 }}>
            <Paper variant="outlined" sx={{ p: 2 }}>
              <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                <Box sx={{ flex: 1 }}>
                  <Typography variant="subtitle1">Data quality rules</Typography>
                  <Typography variant="caption" color="text.secondary">
                    Rules listed here are evaluated after each run. Use the Add rule button to draft a new check.
                  </Typography>
                </Box>
                <Chip size="small" label={`${rules.length} Rules`} />
                <Button variant="contained" size="small" onClick={() => setRuleOpen(true)}>
                  Add rule
                </Button>
                <Button variant="outlined" size="small" onClick={() => setMappingOpen(true)}>
                  Source → target mapping…
                </Button>
              </Stack>
              {rules.length ? (
                <Box sx={{ maxHeight: 320, overflow: 'auto', mt: 1 }}>
                  <Table size="small">
                    <TableHead>
                      <TableRow>
                        <TableCell>Rule</TableCell>
                        <TableCell>Severity</TableCell>
                        <TableCell>Updated</TableCell>
                      </TableRow>
                    </TableHead>
                    <TableBody>
                      {rules.map((r) => (
                        <TableRow key={r.rule_id}>
                          <TableCell>{r.name}</TableCell>
                          <TableCell>{severityLabel(r.severity)}</TableCell>
                          <TableCell>{localTime(r.updated_at)}</TableCell>
                        </TableRow>
                      ))}
                    </TableBody>
                  </Table>
                </Box>
              ) : (
                <Typography variant="body2" color="text.secondary" sx={{ mt: 1 }}>
                  No DQ rules yet. Add a rule to start enforcing data-quality expectations.
                </Typography>
              )}
            </Paper>
            <SchemaChangeApprovals pipelineId={pipelineId} stepId={selectedNode} toast={toast} />
            <DryRunPolicyPanel pipelineId={pipelineId} toast={toast} />
          </Box>
        )}
      </Box>

      <Dialog open={draftOpen} onClose={() => !busy && setDraftOpen(false)} fullWidth maxWidth="sm">
        <DialogTitle>Draft pipeline with AI</DialogTitle>
        <DialogContent>
          <Typography variant="body2" sx={{ mb: 1 }}>
            Describe what this pipeline should do
          </Typography>
          <TextField
            autoFocus
            fullWidth
            multiline
            rows={4}
            value={goal}
            onChange={(e) => setGoal(e.target.value)}
            placeholder="e.g. Promote landing.orders to curated, validate row count > 0, apply SCD2 on customer dimension"
            slotProps={{ htmlInput: { 'aria-label': 'Pipeline goal' } }}
          />
          <Typography variant="caption" color="text.secondary">
            We'll draft the pipeline spec right here. Review the DAG, then save it from the Settings tab.
          </Typography>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setDraftOpen(false)}>Cancel</Button>
          <Button variant="contained" disabled={busy || !goal.trim()} onClick={() => void draft()}>
            {busy ? 'Drafting…' : 'Draft pipeline'}
          </Button>
        </DialogActions>
      </Dialog>

      <Dialog open={!!dagReport} onClose={() => setDagReport(null)}>
        <DialogTitle>{dagReport?.valid ? 'DAG is valid' : 'DAG has issues'}</DialogTitle>
        <DialogContent>
          {dagReport?.valid ? (
            <Typography>All steps and edges are correctly connected.</Typography>
          ) : (
            <Box component="ul" sx={{ m: 0, pl: 2 }}>
              {dagReport?.errors.map((e, i) => (
                <li key={i}>{e}</li>
              ))}
            </Box>
          )}
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setDagReport(null)}>Close</Button>
        </DialogActions>
      </Dialog>

      <Dialog open={deleteOpen} onClose={() => setDeleteOpen(false)}>
        <DialogTitle>Delete pipeline?</DialogTitle>
        <DialogContent>
          <Typography>This will permanently delete {pipelineId} and all associated run history. This cannot be undone.</Typography>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setDeleteOpen(false)}>Cancel</Button>
          <Button color="error" onClick={() => void remove()}>
            Delete
          </Button>
        </DialogActions>
      </Dialog>

      <MappingStudio
        open={mappingOpen}
        onClose={() => setMappingOpen(false)}
        onQueued={() => {
          setMappingOpen(false);
          toast('Mapping queued for review', 'success');
        }}
      />
      <RuleDialog
        open={ruleOpen}
        onClose={() => setRuleOpen(false)}
        onSaved={() => {
          setRuleOpen(false);
          void loadLists();
        }}
      />
    </Box>
  );
}

function CanvasButton(props: { label: string; icon: ReactNode; disabled?: boolean; onClick(): void }) {
  return (
    <Tooltip title={props.label} placement="left">
      <span>
        <IconButton size="small" aria-label={props.label} disabled={props.disabled} onClick={props.onClick}>
          {props.icon}
        </IconButton>
      </span>
    </Tooltip>
  );
}

function schemaEngine(schema: unknown): string | null {
  const k = schema && typeof schema === 'object' ? (schema as { engine_kind?: unknown }).engine_kind : null;
  return typeof k === 'string' && k ? k : null;
}

interface Compiled {
  target_kind?: string;
  language?: string;
  script?: string;
  runnable?: boolean;
  warnings?: string[];
  errors?: string[];
}

function CompiledScript(props: { specText: string; pipelineId: string; runTargetId: string; runTargetKind?: string }) {
  const [result, setResult] = useState<Compiled | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [compiling, setCompiling] = useState(false);
  const compile = useCallback(async () => {
    if (!props.specText.trim() && !props.pipelineId.trim()) return setResult(null);
    setCompiling(true);
    setError(null);
    try {
      setResult(
        await invoke<Compiled>('compile_pipeline_script_for_target', {
          args: {
            specJson: props.specText || null,
            pipelineId: props.pipelineId || null,
            runTargetId: props.runTargetKind ? null : props.runTargetId || null,
            runTargetKind: props.runTargetKind ?? null,
          },
        }),
      );
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCompiling(false);
    }
  }, [props.specText, props.pipelineId, props.runTargetId, props.runTargetKind]);
  useEffect(() => {
    const t = window.setTimeout(() => void compile(), 400);
    return () => window.clearTimeout(t);
  }, [compile]);
  const [copied, setCopied] = useState<'ok' | 'failed' | null>(null);
  useEffect(() => {
    if (!copied) return;
    const t = window.setTimeout(() => setCopied(null), 1500);
    return () => window.clearTimeout(t);
  }, [copied]);
  const copy = async () => setCopied((await copyText(result?.script ?? '')) ? 'ok' : 'failed');
  return (
    <Paper variant="outlined" sx={{ p: 2 }} data-testid="compiled-script">
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
        <Typography variant="subtitle1">Compiled script</Typography>
        <Chip size="small" label={`target: ${result?.target_kind || props.runTargetKind || 'local'}`} />
        <Chip size="small" label={result?.language === 'python' ? 'PySpark' : 'SQL'} />
        {result?.runnable === false && <Chip size="small" color="warning" label="not runnable" />}
        <Box sx={{ flex: 1 }} />
        <Button size="small" disabled={!result?.script} onClick={() => void copy()}>
          {copied === 'ok' ? 'Copied ✓' : copied === 'failed' ? 'Copy failed' : 'Copy'}
        </Button>
        <Button size="small" disabled={compiling} onClick={() => void compile()}>
          {compiling ? 'Compiling…' : 'Recompile'}
        </Button>
      </Stack>
      <Typography variant="caption" color="text.secondary" component="div" sx={{ my: 1 }}>
        Read-only preview of what will run when you dispatch to this RunTarget. Edit the DAG to change the script.
      </Typography>
      {error && <Alert severity="error">{error}</Alert>}
      {!!result?.errors?.length && (
        <Alert severity="error">
          Cannot compile for this target: {result.errors.join(' · ')}
        </Alert>
      )}
      {!!result?.warnings?.length && <Alert severity="warning">{result.warnings.join(' · ')}</Alert>}
      <Box component="pre" sx={{ fontFamily: 'monospace', fontSize: 12, maxHeight: 360, overflow: 'auto', bgcolor: 'action.hover', p: 1, borderRadius: 1 }}>
        {compiling ? '…' : result?.script || '(no script yet)'}
      </Box>
    </Paper>
  );
}
