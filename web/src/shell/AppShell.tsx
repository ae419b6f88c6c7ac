import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Box, Tab, Tabs, Typography } from '@mui/material';
import { invoke, invokeQuiet, isShell, listConnectionProfiles } from '../bridge';
import { useAppearance } from './appearance/AppearanceProvider';
import { useShellDensity } from './appearance/DensityProvider';
import { adaptiveChoice, coreHoldsPreferences, parseAppPreferences, type AppPreferences } from './appearance/appPreferences';
import { DataSetupDrawer } from './frame/DataSetupDrawer';
import { Sidebar } from './frame/Sidebar';
import { sourceCount, StatusStrip } from './frame/StatusStrip';
import { TopBar } from './frame/TopBar';
import {
  DIGIT_VIEWS,
  exploreTabForMode,
  PRIMARY_VIEWS,
  screenModeToView,
  stageInfo,
  targetToScreenMode,
  viewToStage,
  type ExploreTab,
  type StageId,
  type ViewId,
} from './nav';
import { CommandPalette } from './overlays/CommandPalette';
import { Inspector } from './overlays/Inspector';
import { RunningJobsDot } from './overlays/RunningJobsDot';
import type { ActiveConnection, AnalyticalSession, CatalogDataset } from './shellTypes';
import { parseRecentItems, pushRecent, readStored, STORAGE_KEYS, writeStored } from './storage';
import { useInspectorTelemetry } from './TelemetryProvider';
import { useToast } from './ToastProvider';
import { AppearanceStudio } from './views/AppearanceStudio';
import { DATA_VIEWS, NO_PANEL_VIEWS, OnboardingPanel } from './views/EmptyState';
import { SourcesView } from '../connect/SourcesView';
import { ConnectionDialog } from '../connect/ConnectionDialog';
import { ConnectionManager } from '../connect/ConnectionManager';
import { answerWarnings, type ActivationResult } from '../connect/sourcesLogic';
import { QueryWorkspace } from '../sqllab/QueryWorkspace';
import { readLastProfile, readWork, startupProfile, updateWork, writeLastProfile } from '../sqllab/workMemory';
import { useQueryActivity } from '../sqllab/queryActivity';
import { useIdentity } from './identity/IdentityProvider';
import { useAskHost } from '../ask/useAskHost';
import { useAskTurnState } from '../ask/askTurnStore';
import { isAskTurnBusy } from '../ask/askTurn';
import { AskView } from '../ask/AskView';
import { ChatWindow } from '../ask/ChatWindow';
import { SettingsDialog } from '../settings/SettingsDialog';
import { LlmSettingsForm } from '../settings/LlmSettingsForm';
import { BuildView } from '../build/BuildView';
import { CompareSnapshotsDialog } from '../build/CompareSnapshotsDialog';
import { DocumentStore } from '../documents/DocumentStore';
import { QualityWorkspace } from '../quality/QualityWorkspace';
import { ContractsWorkspace } from '../contracts/ContractsWorkspace';
import { MonitorWorkspace } from '../monitor/MonitorWorkspace';
import { DashboardsView } from '../dashboards/DashboardsView';
import { SavedDashboardsPanel } from '../dashboards/SavedDashboardsPanel';
import { dashboardStore, useDashboardState } from '../dashboards/store';
import { useDashboards } from '../dashboards/useDashboards';
import { PipelineWorkspace, type OpenSpecRequest } from '../pipelines/PipelineWorkspace';
import { WrangleView } from '../pipelines/WrangleView';
import { HomeView } from '../home/HomeView';
import { useHomeData } from '../home/useHomeData';
import { stageBadges, withLiveSignals, type ResumeCard } from '../home/homeData';
import { HelpCenter } from '../guide/HelpCenter';
import { ShortcutsSheet } from '../guide/ShortcutsSheet';
import { GuideOverlay } from '../guide/GuideOverlay';
import { FirstRunDialog } from '../guide/FirstRunDialog';
import { OnboardingDialog, ONBOARDING_DISMISSED_KEY } from '../guide/OnboardingDialog';
import { folderLabel, LOCAL_CONNECTOR_ID, sampleQuestion } from '../guide/onboarding';
import { ProfileView } from '../profile/ProfileView';
import { GovernWorkspace } from '../govern/GovernWorkspace';
import { useSyncState, type SyncState } from '../sync/useSyncState';
import { DecisionsWorkspace } from '../decisions/DecisionsWorkspace';
import { wrangleDraftBox } from '../pipelines/DraftBox';
import { CatalogView } from '../catalog/CatalogView';
import type { CatalogDatasetRow } from '../catalog/catalogLogic';
import { GraphLens } from '../graph/GraphLens';
import { GraphLensOverlay } from '../graph/GraphLensOverlay';
import { SchemaGlance } from '../graph/SchemaGlance';
import { DataDictionaryDialog } from '../dictionary/DataDictionaryDialog';
import { OperatorPanel } from '../agents/OperatorPanel';
import { readSchemaSignature } from '../agents/schemaSignature';
import type { AgentGoal } from '../ask/turn';

const VIEW_ENTER = {
  animation: 'korvu-view-in 180ms ease-out both',
  '@keyframes korvu-view-in': { from: { opacity: 0, transform: 'translateY(6px)' }, to: { opacity: 1, transform: 'none' } },
  '@media (prefers-reduced-motion: reduce)': { animation: 'none' },
} as const;

interface ViewMemory {
  mode: string;
  sql: string;
  chartType: string;
}

function isTyping(e: KeyboardEvent): boolean {
  const el = e.target as HTMLElement | null;
  if (!el || !(el instanceof HTMLElement)) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

export function AppShell() {
  const appearance = useAppearance();
  const density = useShellDensity();
  const telemetry = useInspectorTelemetry();
  const toast = useToast();
  const identity = useIdentity();
  const workspaceId = identity.activeWorkspaceId;
  const workspaceRef = useRef(workspaceId);
  workspaceRef.current = workspaceId;
  const runningQueries = useQueryActivity();
  const prefersDark = useMemo(() => typeof window !== 'undefined' && window.matchMedia?.('(prefers-color-scheme: dark)').matches === true, []);

  // Navigation state.
  const [screenMode, setScreenMode] = useState('home');
  const [exploreTab, setExploreTab] = useState<ExploreTab>('ask');
  const [catalogTab, setCatalogTab] = useState('datasets');
  const [monitorTab, setMonitorTab] = useState<'monitor' | 'governance' | 'policy'>('monitor');
  const [agentTab, setAgentTab] = useState<'agent' | 'corpus' | 'controls'>('agent');
  const [agentGoal, setAgentGoal] = useState<AgentGoal | null>(null);
  const agentGoalTaken = useCallback(() => setAgentGoal(null), []);
  const viewMemory = useRef(new Map<string, ViewMemory>());
  const [sqlText, setSqlText] = useState('');
  const [chartType, setChartType] = useState('bar');

  // Shared data.
  const [activeConnection, setActiveConnection] = useState<ActiveConnection | null>(null);
  const [analyticalSession, setAnalyticalSession] = useState<AnalyticalSession | null>(null);
  const [mountedTables, setMountedTables] = useState<string[]>([]);
  const [connectionCounter, setConnectionCounter] = useState(0);
  const [managerOpen, setManagerOpen] = useState(false);
  const [catalogDatasets, setCatalogDatasets] = useState<CatalogDataset[]>([]);
  const [selectedDataset, setSelectedDataset] = useState<CatalogDataset | null>(null);
  const [recent, setRecent] = useState<string[]>(() => parseRecentItems(readStored(STORAGE_KEYS.catalogRecent)));
  const [pickerError, setPickerError] = useState<string | null>(null);
  const [llm, setLlm] = useState<{ accuracyMode: string | null; offline: boolean }>({ accuracyMode: null, offline: false });
  const [showSqlTrace, setShowSqlTrace] = useState(() => readStored(STORAGE_KEYS.showSqlTrace) === 'true');
  const [dryRunCounter, setDryRunCounter] = useState(0);
  const [pipelineOpen, setPipelineOpen] = useState<OpenSpecRequest | null>(null);
  const dryRunHandled = useRef(0);
  const onDryRunHandled = useCallback((n: number) => void (dryRunHandled.current = n), []);
  const [, setChatDock] = useState(() => readStored(STORAGE_KEYS.chatDockOpen) !== 'false');

  // Overlays.
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [inspectorOpen, setInspectorOpen] = useState(false);
  // The drawer opens when the user asks for it (its top-bar button), never by itself.
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(false);
  const [focusMode, setFocusMode] = useState(false);
  const [chatWindowOpen, setChatWindowOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [lensOpen, setLensOpen] = useState(false);
  const [dictionaryOpen, setDictionaryOpen] = useState(false);
  const [chatWindowPos, setChatWindowPos] = useState<{ x: number; y: number } | null>(null);
  const [mountedPath, setMountedPath] = useState<string | null>(null);
  const [dbDialogOpen, setDbDialogOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [activeGuide, setActiveGuide] = useState<string | null>(null);
  const [firstRunOpen, setFirstRunOpen] = useState(() => readStored(STORAGE_KEYS.firstRun) !== 'false');
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  // The onboarding steps aside while the user connects a source, and comes back once tables are mounted.
  const [onboardingAway, setOnboardingAway] = useState(false);
  // Onboarding's "Open connector": the Sources wizard on the local-folder path.
  const [wizardRequest, setWizardRequest] = useState<{ connectorId: string; nonce: number } | null>(null);
  // The table Sources' "Profile" action asked the profile view to open on.
  const [profileTable, setProfileTable] = useState<string | null>(null);
  // Set once the start-up activation of a saved connection has ended, so onboarding never flashes.
  const [startupSettled, setStartupSettled] = useState(() => !isShell());
  const home = useHomeData();
  // Read once at start and held for the page's life: the Govern and Audit tabs show it.
  const sync = useSyncState(toast);

  // Application preferences.
  const [prefs, setPrefs] = useState<AppPreferences | null>(null);

  const view = screenModeToView(screenMode);
  const stage = viewToStage(view);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);


  useEffect(() => writeStored(STORAGE_KEYS.catalogRecent, JSON.stringify(recent)), [recent]);

  const setDock = useCallback((open: boolean) => {
    setChatDock(open);
    writeStored(STORAGE_KEYS.chatDockOpen, open ? 'true' : 'false');
  }, []);

  // Navigation reads the values of the moment it runs.
  const live = useRef({ screenMode, sqlText, chartType, view });
  live.current = { screenMode, sqlText, chartType, view };

  const navigate = useCallback(
    (target: string, tab?: ExploreTab) => {
      if (!PRIMARY_VIEWS.has(target)) {
        telemetry.pushTrace({ level: 'info', message: 'Legacy workspace route used', detail: `legacy_mode=${target}`, spanKind: 'summary' });
      }
      const cur = live.current;
      viewMemory.current.set(cur.view, { mode: cur.screenMode, sql: cur.sqlText, chartType: cur.chartType });
      const memory = viewMemory.current.get(target);
      let mode: string;
      if (memory) {
        mode = memory.mode;
        setSqlText(memory.sql);
        setChartType(memory.chartType);
      } else {
        mode = targetToScreenMode(target);
      }
      setScreenMode(mode);
      let nextTab = exploreTabForMode(mode);
      // The Ask view opens on the tab last used in this workspace (kept across reloads).
      if (target === 'query') nextTab = tab ?? readWork(workspaceRef.current).tab ?? 'ask';
      else if (target === 'sql_lab') nextTab = 'sql';
      else if (target === 'byoc') nextTab = 'byoc';
      if (nextTab) setExploreTab(nextTab);
    },
    [telemetry],
  );
  const navigateStage = useCallback((s: StageId) => navigate(stageInfo(s).view), [navigate]);

  // The Ask turn's shell: the shared chat, the current Ask result and the turn runner.
  const askHost = useAskHost({
    view,
    screenMode,
    mountedTables,
    mountedPath: mountedPath ?? activeConnection?.profileKey ?? null,
    catalogTarget: selectedDataset?.datasetId
      ? { datasetId: selectedDataset.datasetId, name: selectedDataset.name ?? '', layer: selectedDataset.layer ?? '', sinkUri: selectedDataset.sinkUri ?? '' }
      : null,
    analysisMode: prefs?.analysisMode ?? 'auto',
    engineKind: analyticalSession?.engineKind ?? null,
    sessionEpoch: typeof analyticalSession?.epoch === 'number' ? analyticalSession.epoch : null,
    open: (d, goal) => {
      if (d === 'agent' && goal) {
        // The goal goes to the Operator tab's prompt, whichever tab was open.
        setAgentGoal(goal);
        setAgentTab('agent');
      }
      if (d === 'ask_result') navigate('query', 'ask');
      else navigate(d);
    },
    requestPipelineDryRun: () => setDryRunCounter((n) => n + 1),
    openPipelineSpec: (spec) => {
      setPipelineOpen({ ...spec, nonce: Date.now() });
      navigate('pipelines');
    },
    openSqlLab: (sql) => {
      // SQL Lab opens on the work kept for this workspace: the hand-over is that work's text.
      updateWork(workspaceRef.current, { sql });
      navigate('query', 'sql');
    },
    workspaceId: workspaceId ?? null,
    toast,
    telemetry,
    openInspector: () => setInspectorOpen(true),
  });
  const appendChat = askHost.appendChat;
  const chat = askHost.chat;
  const dashboards = useDashboards({
    askHost,
    openView: () => navigate('dashboards'),
    themeMode: appearance.mode,
    palette: appearance.effectivePalette,
    applyAppearance: (mode, palette) => {
      appearance.setMode(mode === 'light' ? 'light' : 'dark');
      appearance.setChartPaletteDefault(palette);
    },
    toast,
  });
  const canvasShown = useDashboardState().widgets !== null;

  // Effects of view and screen-mode changes.
  const prevView = useRef<ViewId | null>(null);
  useEffect(() => {
    const before = prevView.current;
    prevView.current = view;
    if (view === 'dashboards' && screenMode === 'dashboard' && dashboardStore.getState().widgets !== null) {
      setFocusMode(true);
      setDrawerOpen(false);
    } else setFocusMode(false);
    if (screenMode === 'dashboard' && prefs?.dashboardFocusMode !== false) setDrawerOpen(false);
    if (view === 'graph') setCatalogTab('lineage');
    if (view === 'model') setCatalogTab((t) => (t === 'lineage' ? 'datasets' : t));
    if (view === 'agent_controls' && before !== 'agent_controls') setAgentTab('agent');
    if (view === 'query') {
      setChatWindowOpen(false);
      setDock(false);
    }
    if (['explore', 'catalog', 'snapshot', 'unstructured', 'configure', 'agent_controls', 'sql_lab', 'code', 'byoc', 'agent', 'pipeline', 'query'].includes(screenMode) && view !== 'query') setDock(true);
    // Only a change of view re-reads the settings and marks the phase; a mode change within a view does not.
    if (before === view) return;
    // Coming back home reads the workspace again: what was done elsewhere shows in its numbers.
    if (view === 'home' && before !== null) home.refresh();
    if (readStored(STORAGE_KEYS.perfTrace) === '1') {
      try {
        performance.mark(`korvu_phase_${view}`);
      } catch {
        /* marks are a debugging aid */
      }
    }
    if (!isShell()) return;
    invoke<{ accuracyMode?: string; offline?: unknown } | null>('get_workspace_llm_settings').then(
      (s) => alive.current && setLlm({ accuracyMode: s?.accuracyMode ?? null, offline: s?.offline === true || (typeof s?.offline === 'number' && s.offline !== 0) }),
      () => alive.current && setLlm({ accuracyMode: null, offline: false }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, screenMode]);
  // Focus mode comes with the canvas, also when it appears while the view shows.
  useEffect(() => {
    if (canvasShown && live.current.view === 'dashboards') setFocusMode(true);
  }, [canvasShown]);

  const rereadSession = useCallback(() => {
    invokeQuiet<AnalyticalSession>('get_analytical_session').then((s) => alive.current && s && setAnalyticalSession(s));
  }, []);

  // A profile made active (at start, from Sources, the manager or the connection
  // dialog): its tables become the mounted ones and every view that reads the
  // session reloads.
  const adoptConnection = useCallback(
    (connection: ActiveConnection, tables: string[]) => {
      // Start-up activates this profile again after a reload.
      if (connection.profileKey) writeLastProfile(workspaceRef.current, connection.profileKey);
      setActiveConnection(connection);
      // The profile's engine replaces whatever folder the drawer had mounted.
      setMountedPath(null);
      setMountedTables(tables);
      rereadSession();
      setConnectionCounter((n) => n + 1);
      home.refresh();
    },
    [rereadSession, home.refresh],
  );
  // Files a folder's engine skipped are said at once, wherever the activation started.
  const warnUnread = useCallback(
    (answer: unknown) => {
      const warnings = answerWarnings(answer);
      if (warnings.length === 0) return;
      const head = warnings.length === 1 ? 'One file could not be read' : `${warnings.length} files could not be read`;
      toast(`${head}: ${warnings.slice(0, 3).join('; ')}${warnings.length > 3 ? '; …' : ''}`, 'warning');
    },
    [toast],
  );
  const onActivated = useCallback(
    (a: ActivationResult, provider: string) => {
      const tables = Array.isArray(a.tables) ? a.tables : [];
      warnUnread(a);
      adoptConnection({ profileKey: a.profileKey, label: a.label, provider }, tables);
      telemetry.pushCommand({ command: 'db_connect', summary: `${tables.length} tables · ${a.label}`, ok: true });
    },
    [adoptConnection, telemetry, warnUnread],
  );
  const onManagerActivated = useCallback(
    (a: ActivationResult, provider: string) => {
      onActivated(a, provider);
      const n = Array.isArray(a.tables) ? a.tables.length : 0;
      telemetry.pushTrace({ level: 'info', message: `Connected: ${a.label}`, detail: `${n} tables` });
    },
    [onActivated, telemetry],
  );

  // Start-up reads, each on its own.
  useEffect(() => {
    if (!isShell()) {
      setPrefs(parseAppPreferences(null, prefersDark));
      return;
    }
    invoke<Array<{ name?: string; payload?: string }>>('list_workspace_preferences').then(
      (list) => {
        const entry = Array.isArray(list) ? list.find((p) => p?.name === 'nl_sql_trace_disclosure') : undefined;
        if (!entry || !alive.current) return;
        try {
          const v = JSON.parse(String(entry.payload)) as { show?: unknown };
          if (typeof v.show === 'boolean') {
            setShowSqlTrace(v.show);
            writeStored(STORAGE_KEYS.showSqlTrace, v.show ? 'true' : 'false');
          }
        } catch {
          /* an unreadable payload leaves the local value */
        }
      },
      () => undefined,
    );
    rereadSession();
    invoke<unknown>('list_catalog_datasets', { limit: 300, layer: null }).then(
      (list) => alive.current && setCatalogDatasets(Array.isArray(list) ? (list as CatalogDataset[]) : []),
      (e) => console.warn('[App] list_catalog_datasets failed:', e),
    );
    Promise.all([invoke<unknown>('get_app_preferences'), invokeQuiet('list_style_profiles')]).then(
      ([answer]) => {
        if (!alive.current) return;
        const p = parseAppPreferences(answer, prefersDark);
        // A core that holds nothing yet leaves the page's own choices; the first change writes them.
        if (coreHoldsPreferences(answer)) {
          appearance.setMode(p.defaultThemeMode);
          appearance.setPreset(p.uiThemePreset);
          if (!p.showRightSidebar) setDrawerOpen(false);
        }
        setPrefs(p);
      },
      (e) => {
        console.warn('Failed to load personalization', e);
        // Loaded all the same: later changes are written, the local choices stand.
        if (alive.current) setPrefs(parseAppPreferences(null, prefersDark));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Start-up activation, and again on every change of workspace: the profile
  // last active in this workspace (else the first that needs no question) is
  // activated; a workspace never shows another workspace's source.
  const activation = useRef(0);
  const firstWorkspace = useRef(true);
  useEffect(() => {
    if (!isShell()) return;
    const generation = ++activation.current;
    if (!firstWorkspace.current) {
      setActiveConnection(null);
      setMountedTables([]);
    }
    firstWorkspace.current = false;
    const current = () => alive.current && generation === activation.current;
    listConnectionProfiles<{ profile_key?: string; has_secret?: boolean; provider?: string; label?: string }>(null).then(
      async (profiles) => {
        const pick = startupProfile(profiles, readLastProfile(workspaceId));
        if (!pick || !current()) {
          if (current()) setStartupSettled(true);
          return;
        }
        try {
          const a = await invoke<{ tables?: string[]; profileKey?: string; label?: string; warnings?: unknown }>('activate_profile', { profileKey: pick.profile_key! });
          if (!current()) return;
          warnUnread(a);
          adoptConnection(
            { profileKey: a?.profileKey ?? pick.profile_key!, label: a?.label ?? pick.label ?? '', provider: pick.provider ?? '' },
            Array.isArray(a?.tables) ? a!.tables! : [],
          );
        } catch (e) {
          // The source stays saved; the chip and strip say nothing is active, the log says why.
          console.warn('[App] start-up activation failed:', e);
        }
        if (current()) setStartupSettled(true);
      },
      () => current() && setStartupSettled(true),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);

  // Onboarding opens while it is not dismissed and no table is mounted, judged once start-up has settled
  // and again whenever the number of mounted tables changes; it never closes itself.
  useEffect(() => {
    if (!startupSettled) return;
    if (mountedTables.length > 0) setOnboardingAway(false);
    else if (readStored(ONBOARDING_DISMISSED_KEY) !== '1') setOnboardingOpen(true);
  }, [startupSettled, mountedTables.length]);
  const closeOnboarding = useCallback((forGood: boolean) => {
    if (forGood) writeStored(ONBOARDING_DISMISSED_KEY, '1');
    setOnboardingOpen(false);
    setOnboardingAway(false);
  }, []);

  // A guide's step shows its stage without the data setup drawer, whose
  // backdrop would cover (and hide from assistive technology) what the step points at.
  const guideNavigate = useCallback(
    (s: StageId) => {
      navigateStage(s);
      setDrawerOpen(false);
    },
    [navigateStage],
  );

  // A resume card of the home view opens its kind's view.
  const openResume = useCallback(
    (card: ResumeCard) => {
      if (card.kind === 'dashboard') navigate('dashboards');
      else if (card.kind === 'query') navigate('query', 'sql');
      else if (card.kind === 'nl') navigate('query', 'ask');
      else if (card.kind === 'pipeline') navigate('pipelines');
      else if (card.kind === 'dataset') navigate('model');
      else navigateStage(card.stage);
    },
    [navigate, navigateStage],
  );

  // The Ask view's tab is kept per workspace.
  useEffect(() => {
    if (view === 'query') updateWork(workspaceId, { tab: exploreTab });
  }, [view, exploreTab, workspaceId]);

  // Once loaded, every change is written back whole.
  const prefsRecord = useMemo(
    () =>
      prefs && {
        ...prefs,
        defaultThemeMode: appearance.mode,
        uiThemePreset: appearance.themePresetKey,
        showRightSidebar: drawerOpen,
      },
    [prefs, appearance.mode, appearance.themePresetKey, drawerOpen],
  );
  const firstWrite = useRef(true);
  useEffect(() => {
    if (!prefsRecord || !isShell()) return;
    if (firstWrite.current) {
      firstWrite.current = false;
      return;
    }
    invoke('update_app_preferences', { payload: JSON.stringify(prefsRecord) }).catch((e) => console.warn('[App] background invoke failed:', e));
  }, [prefsRecord]);

  // Adaptive mode.
  useEffect(() => {
    if (!prefs) return;
    const choice = adaptiveChoice(prefs.adaptiveMode, new Date().getHours(), screenMode, prefs.defaultPalette);
    if (choice?.mode && choice.mode !== appearance.mode) appearance.setMode(choice.mode);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prefs?.adaptiveMode, prefs?.defaultPalette, screenMode]);

  const toggleSqlTrace = useCallback(() => {
    const next = !showSqlTrace;
    setShowSqlTrace(next);
    writeStored(STORAGE_KEYS.showSqlTrace, next ? 'true' : 'false');
    if (isShell()) invoke('save_workspace_preference', { name: 'nl_sql_trace_disclosure', payload: JSON.stringify({ show: next }) }).catch(() => undefined);
  }, [showSqlTrace]);

  // Catalog quick-open from the palette's Recent group.
  const openRecent = useCallback(
    (item: string) => {
      if (item.startsWith('dataset:')) {
        const id = item.slice('dataset:'.length);
        const ds = catalogDatasets.find((d) => d.datasetId === id);
        if (!ds) return toast('Dataset no longer exists in catalog', 'warning');
        setRecent((r) => pushRecent(r, item));
        setSelectedDataset(ds);
        setScreenMode('explore');
        setExploreTab(exploreTabForMode('explore') ?? 'byoc');
        appendChat('system', `Catalog quick-open: ${ds.name ?? id} (${ds.layer ?? ''}) at ${ds.sinkUri ?? ''}`);
      } else if (item.startsWith('table:')) {
        const name = item.slice('table:'.length);
        if (!mountedTables.includes(name)) return toast('Table is not available in current schema', 'warning');
        setRecent((r) => pushRecent(r, item));
        setSqlText(`SELECT * FROM ${name} LIMIT 100;`);
        setScreenMode('explore');
        // The SQL tab, so the query just written is the one in view.
        setExploreTab('sql');
      }
    },
    [catalogDatasets, mountedTables, toast, appendChat],
  );

  const onAction = useCallback(
    (id: string) => {
      switch (id) {
        case 'open-korvu-ai':
          setDock(true);
          setChatWindowOpen(false);
          break;
        case 'connect-source':
        case 'connect-add-connection':
        case 'connect-refresh-sources':
          navigate('connect');
          break;
        case 'run-pipeline':
          navigate('pipelines');
          setDryRunCounter((n) => n + 1);
          toast('Pipelines: stub dry-run requested for the current draft id.', 'info');
          break;
        case 'pipeline-run':
          setDryRunCounter((n) => n + 1);
          break;
        case 'open-sql-lab':
          navigate('sql_lab');
          break;
        case 'open-explore':
          navigate('explore');
          break;
        case 'open-catalog':
          navigate('catalog');
          break;
        case 'open-snapshot-lab':
          navigate('snapshot_lab');
          break;
        case 'open-corpus':
          navigate('unstructured');
          break;
        case 'open-agent-controls':
          navigate('agent_controls');
          break;
        case 'monitor-view-history':
        case 'monitor-open-anomalies':
        case 'monitor-create-guardrail':
          navigate('monitor');
          break;
        case 'dashboard-new':
          dashboards.openFresh();
          break;
        case 'dashboard-save':
          if (dashboardStore.getState().widgets === null) dashboards.openFresh();
          else navigate('dashboards');
          dashboardStore.set({ saveOpen: true });
          break;
        case 'graph-open-lineage':
          navigate('graph');
          break;
        default:
          break; // unknown or view-owned actions only close the palette
      }
    },
    [navigate, toast, setDock],
  );

  // Keyboard shortcuts.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      const typing = isTyping(e);
      const k = e.key.toLowerCase();
      if (e.key === 'F1') {
        if (!typing) {
          e.preventDefault();
          setHelpOpen((o) => !o);
        }
        return;
      }
      if (mod && k === 'k') {
        e.preventDefault();
        setPaletteOpen((o) => !o);
        return;
      }
      if (mod && k === 'i') {
        e.preventDefault();
        setInspectorOpen((o) => !o);
        return;
      }
      if (mod && k === 'j') {
        if (live.current.view === 'query') return;
        e.preventDefault();
        setChatWindowOpen((o) => !o);
        return;
      }
      if (mod && /^[1-6]$/.test(e.key)) {
        navigate(DIGIT_VIEWS[Number(e.key) - 1]);
        return;
      }
      if ((e.key === '?' && !mod) || (mod && e.key === '/')) {
        if (typing) return;
        e.preventDefault();
        setSheetOpen((o) => !o);
        return;
      }
      if (k === 'g' && !mod && !e.altKey && !e.shiftKey) {
        if (typing) return;
        e.preventDefault();
        setLensOpen((o) => !o);
        return;
      }
      if (e.key === 'Escape') setFocusMode(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate]);

  // Page-internal events.
  const [pendingAsk, setPendingAsk] = useState<{ prompt: string; nonce: number } | null>(null);
  useEffect(() => {
    const onOpenQuery = (e: Event) => {
      const d = (e as CustomEvent<{ sql?: unknown; title?: unknown }>).detail;
      if (typeof d?.sql !== 'string' || !d.sql.trim()) return;
      navigate('query', 'sql');
      setExploreTab('sql');
      setSqlText(d.sql);
    };
    const onAmbient = (e: Event) => {
      const d = (e as CustomEvent<{ prompt?: unknown; stage?: unknown }>).detail;
      if (typeof d?.prompt !== 'string' || !d.prompt.trim()) return;
      setPendingAsk({ prompt: d.prompt.trim(), nonce: Date.now() });
      navigate('query', 'ask');
    };
    window.addEventListener('korvu:open-query', onOpenQuery);
    window.addEventListener('korvu:ambient-ask', onAmbient);
    return () => {
      window.removeEventListener('korvu:open-query', onOpenQuery);
      window.removeEventListener('korvu:ambient-ask', onAmbient);
    };
  }, [navigate]);
  useEffect(() => {
    if (view !== 'query' || !pendingAsk) return;
    // On the Ask tab the question goes in the chat input and is sent as a turn.
    setPendingAsk(null);
    askHost.setInput(pendingAsk.prompt);
    void askHost.runner.submit();
  }, [view, pendingAsk, askHost]);

  // Mounting a folder from the data setup drawer.
  const onMountStart = useCallback(
    (path: string) => {
      appendChat('system', 'Mounting volume...');
      telemetry.pushTrace({ level: 'info', message: 'Mounting local volume', detail: path });
    },
    [appendChat, telemetry],
  );
  const onMounted = useCallback(
    (path: string, tables: string[], warnings: string[]) => {
      if (warnings.length > 0) warnUnread({ warnings });
      setMountedPath(path);
      telemetry.pushCommand({ command: 'configure_local_engine', summary: `${tables.length} tables`, ok: true });
      setMountedTables(tables);
      rereadSession();
      home.refresh();
      appendChat('system', `Volume mounted. Detected ${tables.length} tables.`);
      toast(`Volume mounted. Detected ${tables.length} tables.`, 'success');
    },
    [telemetry, rereadSession, appendChat, toast, warnUnread, home.refresh],
  );
  const onMountFailed = useCallback(
    (_path: string, error: string) => {
      telemetry.pushCommand({ command: 'configure_local_engine', summary: error, ok: false });
      telemetry.pushTrace({ level: 'error', message: 'Mount failed', detail: error });
      appendChat('system', `Mount failed: ${error}`);
      toast(`Mount failed: ${error}`, 'error');
    },
    [telemetry, appendChat, toast],
  );

  // Work under way, whichever view started it: SQL runs, an Ask turn, the in-page model load.
  const askTurn = useAskTurnState();
  const runningJobs = runningQueries + (isAskTurnBusy(askTurn.phase) ? 1 : 0) + (askHost.engine.loading ? 1 : 0);
  // A folder mounted from the drawer is the active source too, named by its last folder.
  const connectionLabel = activeConnection?.label ?? (mountedPath ? folderLabel(mountedPath) : null);
  const homeSignals = useMemo(
    () => withLiveSignals(home.data.signals, { tables: mountedTables.length, askReady: home.askReady }),
    [home.data.signals, mountedTables.length, home.askReady],
  );
  const noData = mountedTables.length === 0 && catalogDatasets.length === 0 && screenMode !== 'start';
  const chatTurns = chat.length;

  return (
    <Box
      id="korvu-app-shell"
      role="application"
      aria-label="Korvudb desktop"
      data-view={view}
      data-explore-tab={exploreTab}
      data-sql-text={sqlText}
      data-density={density.density}
      data-mode={appearance.mode}
      sx={{ display: 'flex', flexDirection: 'column', height: '100vh', bgcolor: appearance.scale.shellBg, color: 'text.primary' }}
    >
      <TopBar
        view={view}
        stage={stage}
        connectionLabel={connectionLabel}
        connectionProvider={activeConnection?.provider ?? (mountedPath ? LOCAL_CONNECTOR_ID : null)}
        drawerOpen={drawerOpen}
        working={runningJobs > 0}
        onCrumb={() => navigateStage('home')}
        onSearch={() => setPaletteOpen(true)}
        onOpenStudio={() => navigateStage('settings')}
        onConnectionManager={() => setManagerOpen(true)}
        onToggleDrawer={() => setDrawerOpen((o) => !o)}
        onDataDictionary={() => setDictionaryOpen(true)}
        onHelp={() => setHelpOpen(true)}
        onSettings={() => setSettingsOpen(true)}
      />
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        {!focusMode && (
          <Sidebar
            view={view}
            stage={stage}
            badges={stageBadges(homeSignals)}
            collapsed={sidebarCollapsed}
            onToggleCollapsed={() => setSidebarCollapsed((c) => !c)}
            onNavigate={navigate}
            onGraphLens={() => setLensOpen(true)}
          />
        )}
        <Box component="main" sx={{ flex: 1, minWidth: 0, overflowY: 'auto', position: 'relative', bgcolor: appearance.scale.paneBg }}>
          {/* A view fades in by a CSS animation: it always ends shown, whatever the page's frame loop is doing. */}
          <Box key={view} data-testid="view-frame" sx={VIEW_ENTER}>
              <MainArea
                view={view}
                noData={noData}
                chartPalette={prefs?.defaultPalette}
                monitorTab={monitorTab}
                sync={sync}
                pushTrace={telemetry.pushTrace}
                setMonitorTab={setMonitorTab}
                agentTab={agentTab}
                setAgentTab={setAgentTab}
                navigate={navigate}
                toast={toast}
                catalogTab={catalogTab}
                onDbSettings={() => setDbDialogOpen(true)}
                activeProfileKey={activeConnection?.profileKey ?? null}
                onActivated={onActivated}
                onManage={() => setManagerOpen(true)}
                exploreTab={exploreTab}
                setExploreTab={setExploreTab}
                mountedTables={mountedTables}
                sqlText={sqlText}
                catalog={
                  <CatalogView
                    tab={view === 'graph' ? 'lineage' : catalogTab}
                    onTab={(t) => {
                      setCatalogTab(t);
                      if (t === 'lineage') navigate('graph');
                      else if (view === 'graph') navigate('model');
                    }}
                    datasets={catalogDatasets as CatalogDatasetRow[]}
                    onDatasetsChanged={setCatalogDatasets}
                    schemaKey={`${mountedPath ?? ''}::${mountedTables.join('|')}`}
                    toast={toast}
                    navigateStage={navigateStage}
                    lineage={<GraphLens />}
                  />
                }
                ask={<AskView host={askHost} themeMode={appearance.mode} dashboardPalette={appearance.effectivePalette} />}
                onSqlResult={(result, sql, chartType) => askHost.setAskResult({ result, sql, chartType, forecast: null, lintNote: null })}
                dashboards={
                  <DashboardsView
                    controller={dashboards}
                    hasTables={mountedTables.length > 0}
                    submit={(text) => askHost.runner.submit(text, { forceDashboard: true })}
                    mode={appearance.mode}
                    palette={appearance.effectivePalette}
                    setMode={appearance.setMode}
                    setPalette={(key) => appearance.setChartPaletteDefault(key)}
                    appendChat={appendChat}
                    setChatInput={askHost.setInput}
                    pushTrace={telemetry.pushTrace}
                    pushCommand={telemetry.pushCommand}
                    focusMode={focusMode}
                    setFocusMode={setFocusMode}
                    openExplore={() => navigate('query')}
                    openConnect={() => navigate('connect')}
                    toast={toast}
                  />
                }
                curated={<SavedDashboardsPanel load={(doc) => void dashboards.load(doc)} trace={telemetry.pushTrace} onDrill={() => { setMonitorTab('monitor'); navigate('monitor'); }} />}
                operator={
                  <OperatorPanel
                    tables={mountedTables}
                    ensureSchema={readSchemaSignature}
                    dataset={selectedDataset}
                    goalPrefill={agentGoal}
                    onGoalConsumed={agentGoalTaken}
                    navigate={navigate}
                    toast={toast}
                  />
                }
                home={
                  <HomeView
                    data={{ ...home.data, signals: homeSignals }}
                    tables={mountedTables.length}
                    activeProfileKey={activeConnection?.profileKey ?? null}
                    navigateStage={navigateStage}
                    openResume={openResume}
                    openManager={() => setManagerOpen(true)}
                    startGuide={setActiveGuide}
                  />
                }
                savedQueries={home.data.missing.has('savedQueries') ? null : home.data.stats.savedQueries}
                datasetCount={home.data.missing.has('datasets') ? null : home.data.stats.datasets}
                wizardRequest={wizardRequest}
                mountedFolder={mountedPath}
                profileTable={profileTable}
                dryRunCounter={dryRunCounter}
                dryRunHandled={dryRunHandled.current}
                onDryRunHandled={onDryRunHandled}
                pipelineOpen={pipelineOpen}
                openDashboard={dashboards.load}
                onRunPipeline={(pipelineId) => (setPipelineOpen({ pipelineId, runNow: true, nonce: Date.now() }), navigate('pipelines'))}
                onOpenProfile={(t) => {
                  setProfileTable(t);
                  navigate('profile');
                }}
                onWizardClosed={() => {
                  setWizardRequest(null);
                  // Back to the onboarding step it came from (or on to the question, once tables are in).
                  setOnboardingAway(false);
                }}
              />
          </Box>
          {pickerError && (
            <Alert severity="error" onClose={() => setPickerError(null)} sx={{ m: 3 }}>
              {pickerError}
            </Alert>
          )}
        </Box>
      </Box>
      {!focusMode && (
        <StatusStrip
          runningJobs={runningJobs}
          connectionLabel={connectionLabel}
          sourceCount={sourceCount(home.data.stats.connections, mountedPath !== null)}
          accuracyMode={llm.accuracyMode}
          offline={llm.offline}
          issueCount={0}
          compact={density.density === 'compact'}
          onToggleDensity={density.toggleDensity}
          showSqlTrace={showSqlTrace}
          onToggleSqlTrace={toggleSqlTrace}
          onOpenInspector={() => setInspectorOpen(true)}
          onOpenPalette={() => setPaletteOpen(true)}
        />
      )}
      <DataSetupDrawer
        open={drawerOpen}
        onClose={() => setDrawerOpen(false)}
        mountedTables={mountedTables}
        onConfigureLlm={() => setSettingsOpen(true)}
        onConnectCloud={() => setDbDialogOpen(true)}
        appendSystem={(t) => appendChat('system', t)}
        onPickerError={setPickerError}
        onMountStart={onMountStart}
        onMounted={onMounted}
        onMountFailed={onMountFailed}
      />
      <CommandPalette
        open={paletteOpen}
        onClose={() => setPaletteOpen(false)}
        view={view}
        recent={recent}
        onNavigate={navigate}
        onOpenRecent={openRecent}
        onAction={onAction}
      />
      <Inspector open={inspectorOpen} onClose={() => setInspectorOpen(false)} costLine={`Chat turns: ${chatTurns}`} />
      <ConnectionManager
        open={managerOpen}
        onClose={() => setManagerOpen(false)}
        activeProfileKey={activeConnection?.profileKey ?? null}
        onActivated={onManagerActivated}
        onAdd={() => (setManagerOpen(false), setDbDialogOpen(true))}
      />
      <ConnectionDialog
        open={dbDialogOpen}
        onClose={() => setDbDialogOpen(false)}
        onConnected={(r) => {
          const tables = Array.isArray(r.tables) ? r.tables : [];
          adoptConnection({ profileKey: r.profileKey, label: r.label, provider: r.provider }, tables);
          telemetry.pushCommand({ command: 'db_connect', summary: `${tables.length} tables`, ok: true });
          telemetry.pushTrace({ level: 'info', message: 'Database connected', detail: `${tables.length} tables` });
        }}
      />
      <ChatWindow open={chatWindowOpen} onClose={() => setChatWindowOpen(false)} host={askHost} position={chatWindowPos} onMove={setChatWindowPos} />
      <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
      <GraphLensOverlay open={lensOpen} stage={stage} onClose={() => setLensOpen(false)} />
      <SchemaGlance connectionCounter={connectionCounter} />
      <DataDictionaryDialog open={dictionaryOpen} onClose={() => setDictionaryOpen(false)} />
      <RunningJobsDot count={runningJobs} />
      <HelpCenter open={helpOpen} onClose={() => setHelpOpen(false)} view={view} navigate={navigate} />
      <ShortcutsSheet open={sheetOpen} onClose={() => setSheetOpen(false)} />
      <FirstRunDialog
        open={firstRunOpen}
        covered={onboardingOpen && !onboardingAway}
        onClose={() => {
          writeStored(STORAGE_KEYS.firstRun, 'false');
          setFirstRunOpen(false);
        }}
      />
      <OnboardingDialog
        open={onboardingOpen && !onboardingAway}
        mountedTables={mountedTables.length}
        onClose={closeOnboarding}
        onOpenConnector={() => {
          setOnboardingAway(true);
          navigate('connect');
          setWizardRequest({ connectorId: LOCAL_CONNECTOR_ID, nonce: Date.now() });
        }}
        onTryQuestion={() => {
          // The question goes to Ask as a turn, about the tables just mounted; onboarding
          // has done its work and would only cover the answer.
          closeOnboarding(true);
          window.dispatchEvent(new CustomEvent('korvu:ambient-ask', { detail: { prompt: sampleQuestion(mountedTables), stage: 'home' } }));
        }}
      />
      <GuideOverlay guideId={activeGuide} onExit={() => setActiveGuide(null)} navigateStage={guideNavigate} onStartNext={setActiveGuide} />
    </Box>
  );
}

function MainArea(props: {
  view: ViewId;
  noData: boolean;
  chartPalette?: string;
  catalogTab: string;
  monitorTab: 'monitor' | 'governance' | 'policy';
  setMonitorTab(t: 'monitor' | 'governance' | 'policy'): void;
  sync: SyncState;
  pushTrace: ReturnType<typeof useInspectorTelemetry>['pushTrace'];
  agentTab: 'agent' | 'corpus' | 'controls';
  setAgentTab(t: 'agent' | 'corpus' | 'controls'): void;
  navigate(v: string, tab?: ExploreTab): void;
  toast(text: string, severity?: 'success' | 'info' | 'warning' | 'error'): void;
  onDbSettings(): void;
  activeProfileKey: string | null;
  onActivated(a: ActivationResult, provider: string): void;
  onManage(): void;
  exploreTab: ExploreTab;
  setExploreTab(t: ExploreTab): void;
  mountedTables: string[];
  sqlText: string;
  ask: React.ReactNode;
  dashboards: React.ReactNode;
  curated: React.ReactNode;
  onSqlResult(result: import('../ask/queryJob').QueryResult, sql: string, chartType: string): void;
  operator: React.ReactNode;
  home: React.ReactNode;
  catalog: React.ReactNode;
  /** The home data's saved-question count, or null when this build cannot tell. */
  savedQueries: number | null;
  datasetCount: number | null;
  wizardRequest: { connectorId: string; nonce: number } | null;
  onWizardClosed(): void;
  mountedFolder: string | null;
  profileTable: string | null;
  onOpenProfile(table: string): void;
  dryRunCounter: number;
  dryRunHandled: number;
  onDryRunHandled(n: number): void;
  pipelineOpen: OpenSpecRequest | null;
  openDashboard(configuration: unknown): Promise<void>;
  onRunPipeline(pipelineId: string): void;
}) {
  const { view, noData, navigate, toast } = props;
  const decisions = <DecisionsWorkspace toast={toast} pushTrace={props.pushTrace} openCatalogSection={() => navigate('model')} draftBox={wrangleDraftBox} />;
  let screen: React.ReactNode = null;
  const hideForNoData = noData && DATA_VIEWS.has(view);
  if (view === 'configure') screen = <AppearanceStudio llmSettings={<LlmSettingsForm variant="view" />} />;
  else if (view === 'home') screen = props.home;
  else if (view === 'publish')
    screen = <BuildView toast={toast} onRunNow={props.onRunPipeline} onOpenDashboard={props.openDashboard} />;
  else if (view === 'unstructured') screen = <DocumentStore />;
  // The snapshots view has no page of its own: the compare dialog is it, and
  // closing it goes to Build, where the snapshots are listed.
  else if (view === 'snapshot_lab') screen = <CompareSnapshotsDialog open onClose={() => navigate('publish')} />;
  else if (view === 'profile') screen = <ProfileView toast={toast} initialTable={props.profileTable} />;
  else if ((view === 'model' || view === 'graph') && !hideForNoData) screen = props.catalog;
  else if (view === 'wrangle') screen = <WrangleView toast={toast} dryRunCounter={props.dryRunCounter} dryRunHandled={props.dryRunHandled} onDryRunHandled={props.onDryRunHandled} />;
  else if (view === 'pipelines' && !hideForNoData) screen = (
      <PipelineWorkspace
        toast={toast}
        dryRunCounter={props.dryRunCounter}
        dryRunHandled={props.dryRunHandled}
        onDryRunHandled={props.onDryRunHandled}
        draftCounter={0}
        openRequest={props.pipelineOpen}
      />
    );
  else if (view === 'query' && !hideForNoData) {
    screen = (
      <QueryWorkspace
        tab={props.exploreTab}
        onTab={props.setExploreTab}
        ask={props.ask}
        mountedTables={props.mountedTables}
        sqlText={props.sqlText}
        toast={toast}
        onOpenConnect={() => navigate('connect')}
        chartPalette={props.chartPalette}
        savedQueries={props.savedQueries}
        datasetCount={props.datasetCount}
        onSqlResult={props.onSqlResult}
      />
    );
  } else if (view === 'connect') {
    screen = (
      <SourcesView
        activeProfileKey={props.activeProfileKey}
        onActivated={props.onActivated}
        onManage={props.onManage}
        wizardRequest={props.wizardRequest}
        onWizardClosed={props.onWizardClosed}
        mountedTables={props.mountedTables}
        mountedFolder={props.mountedFolder}
        onOpenProfile={props.onOpenProfile}
      />
    );
  }
  else if (view === 'quality' || view === 'contracts') {
    screen = (
      <>
        <Tabs value={view} onChange={(_, v) => navigate(v)} aria-label="Quality workspace sections" sx={{ px: 3 }}>
          <Tab value="quality" label="Rules" />
          <Tab value="contracts" label="Contracts" />
        </Tabs>
        {view === 'quality' ? <QualityWorkspace /> : <ContractsWorkspace />}
      </>
    );
  } else if (view === 'monitor') {
    screen = (
      <>
        <Tabs value={props.monitorTab} onChange={(_, v) => props.setMonitorTab(v)} sx={{ px: 3 }}>
          <Tab value="monitor" label="Health" />
          <Tab value="governance" label="Govern" />
          <Tab value="policy" label="Audit" />
        </Tabs>
        {props.monitorTab === 'monitor' ? (
          <MonitorWorkspace toast={toast} />
        ) : (
          <GovernWorkspace key={props.monitorTab} variant={props.monitorTab === 'governance' ? 'governance' : 'policy_audit'} toast={toast} sync={props.sync}>
            {props.monitorTab === 'governance' && props.curated}
          </GovernWorkspace>
        )}
      </>
    );
  } else if (view === 'agent') {
    screen = (
      <>
        <Tabs value={props.agentTab} onChange={(_, v) => props.setAgentTab(v)} aria-label="Agent workspace sections" sx={{ px: 3 }}>
          <Tab value="agent" label="Operator" />
          <Tab value="corpus" label="Documents" />
          <Tab value="controls" label="Controls" />
        </Tabs>
        <Typography variant="caption" sx={{ display: 'block', px: 3, color: 'text.secondary' }}>
          Operator starts NL sessions. Documents opens the unstructured corpus. Controls is the unified HITL review queue (the left rail
          also has a separate full-page entry: Agent controls).
        </Typography>
        {props.agentTab === 'agent' ? props.operator : props.agentTab === 'corpus' ? <DocumentStore /> : decisions}
      </>
    );
  } else if (view === 'agent_controls') screen = decisions;
  else if (view === 'dashboards' && !hideForNoData) screen = props.dashboards;
  const panel = noData && !NO_PANEL_VIEWS.has(view);
  return (
    <Box data-testid={`view-${view}`}>
      {screen}
      {panel && <OnboardingPanel view={view} onConnect={() => navigate('connect')} onDbSettings={props.onDbSettings} />}
    </Box>
  );
}
