// The screen of each view: the component the main area shows for it, fed
// from the shell's state. Views missing here show nothing of their own.
import type { ComponentType } from 'react';
import { Tab, Tabs, Typography } from '@mui/material';
import type { Shell } from '../state/useShell';
import type { ViewId } from '../../lib/viewTable';
import { AppearanceStudio } from './AppearanceStudio';
import { AskView } from '../../ask/AskView';
import { BuildView } from '../../build/BuildView';
import { CompareSnapshotsDialog } from '../../build/CompareSnapshotsDialog';
import { CatalogView } from '../../catalog/CatalogView';
import type { CatalogDatasetRow } from '../../catalog/catalogLogic';
import { SourcesView } from '../../connect/SourcesView';
import { ContractsWorkspace } from '../../contracts/ContractsWorkspace';
import { DashboardsView } from '../../dashboards/DashboardsView';
import { SavedDashboardsPanel } from '../../dashboards/SavedDashboardsPanel';
import { DecisionsWorkspace } from '../../decisions/DecisionsWorkspace';
import { DocumentStore } from '../../documents/DocumentStore';
import { GovernWorkspace } from '../../govern/GovernWorkspace';
import { GraphLens } from '../../graph/GraphLens';
import { HomeView } from '../../home/HomeView';
import { MonitorWorkspace } from '../../monitor/MonitorWorkspace';
import { OperatorPanel } from '../../agents/OperatorPanel';
import { readSchemaSignature } from '../../agents/schemaSignature';
import { wrangleDraftBox } from '../../pipelines/DraftBox';
import { PipelineWorkspace } from '../../pipelines/PipelineWorkspace';
import { WrangleView } from '../../pipelines/WrangleView';
import { ProfileView } from '../../profile/ProfileView';
import { QualityWorkspace } from '../../quality/QualityWorkspace';
import { LlmSettingsForm } from '../../settings/LlmSettingsForm';
import { QueryWorkspace } from '../../sqllab/QueryWorkspace';

export type ScreenProps = { s: Shell };

function HomeScreen({ s }: ScreenProps) {
  return (
    <HomeView
      data={{ ...s.home.data, signals: s.homeSignals }}
      tables={s.conn.mountedTables.length}
      activeProfileKey={s.conn.activeConnection?.profileKey ?? null}
      navigateStage={s.nav.navigateStage}
      openResume={s.openResume}
      openManager={() => s.overlays.open('manager')}
      startGuide={s.firstRun.setActiveGuide}
    />
  );
}

function BuildScreen({ s }: ScreenProps) {
  const { setPipelineOpen } = s.handovers;
  return (
    <BuildView
      toast={s.toast}
      onRunNow={(pipelineId) => (setPipelineOpen({ pipelineId, runNow: true, nonce: Date.now() }), s.nav.navigate('pipelines'))}
      onOpenDashboard={s.dashboards.load}
    />
  );
}

function CatalogScreen({ s }: ScreenProps) {
  const { view, catalogTab, setCatalogTab, navigate } = s.nav;
  return (
    <CatalogView
      tab={view === 'graph' ? 'lineage' : catalogTab}
      onTab={(t) => {
        setCatalogTab(t);
        if (t === 'lineage') navigate('graph');
        else if (view === 'graph') navigate('model');
      }}
      datasets={s.conn.catalogDatasets as CatalogDatasetRow[]}
      onDatasetsChanged={s.conn.setCatalogDatasets}
      schemaKey={`${s.conn.mountedPath ?? ''}::${s.conn.mountedTables.join('|')}`}
      toast={s.toast}
      navigateStage={s.nav.navigateStage}
      lineage={<GraphLens />}
    />
  );
}

function PipelinesScreen({ s }: ScreenProps) {
  const h = s.handovers;
  return (
    <PipelineWorkspace
      toast={s.toast}
      dryRunCounter={h.dryRunCounter}
      dryRunHandled={h.dryRunHandled.current}
      onDryRunHandled={h.onDryRunHandled}
      draftCounter={0}
      openRequest={h.pipelineOpen}
    />
  );
}

function QueryScreen({ s }: ScreenProps) {
  const { home, askHost, appearance } = s;
  return (
    <QueryWorkspace
      tab={s.nav.exploreTab}
      onTab={s.nav.setExploreTab}
      ask={<AskView host={askHost} themeMode={appearance.mode} dashboardPalette={appearance.effectivePalette} />}
      mountedTables={s.conn.mountedTables}
      sqlText={s.nav.sqlText}
      toast={s.toast}
      onOpenConnect={() => s.nav.navigate('connect')}
      chartPalette={s.prefs?.defaultPalette}
      savedQueries={home.data.missing.has('savedQueries') ? null : home.data.stats.savedQueries}
      datasetCount={home.data.missing.has('datasets') ? null : home.data.stats.datasets}
      onSqlResult={(result, sql, chartType) => askHost.setAskResult({ result, sql, chartType, forecast: null, lintNote: null, question: '', repair: null, sentence: null })}
    />
  );
}

function SourcesScreen({ s }: ScreenProps) {
  const { conn, firstRun } = s;
  return (
    <SourcesView
      activeProfileKey={conn.activeConnection?.profileKey ?? null}
      onActivated={conn.onActivated}
      onManage={() => s.overlays.open('manager')}
      wizardRequest={firstRun.wizardRequest}
      onWizardClosed={() => {
        firstRun.setWizardRequest(null);
        // Back to the onboarding step it came from (or on to the question, once tables are in).
        firstRun.setOnboardingAway(false);
      }}
      mountedTables={conn.mountedTables}
      mountedFolder={conn.mountedPath}
      onOpenProfile={(t) => {
        s.handovers.setProfileTable(t);
        s.nav.navigate('profile');
      }}
    />
  );
}

function QualityScreen({ s }: ScreenProps) {
  const { view, navigate } = s.nav;
  return (
    <>
      <Tabs value={view} onChange={(_, v) => navigate(v)} aria-label="Quality workspace sections" sx={{ px: 3 }}>
        <Tab value="quality" label="Rules" />
        <Tab value="contracts" label="Contracts" />
      </Tabs>
      {view === 'quality' ? <QualityWorkspace /> : <ContractsWorkspace />}
    </>
  );
}

function MonitorScreen({ s }: ScreenProps) {
  const { monitorTab, setMonitorTab, navigate } = s.nav;
  const curated = (
    <SavedDashboardsPanel
      load={(doc, saved) => void s.dashboards.load(doc, saved)}
      trace={s.telemetry.pushTrace}
      onDrill={() => {
        setMonitorTab('monitor');
        navigate('monitor');
      }}
    />
  );
  return (
    <>
      <Tabs value={monitorTab} onChange={(_, v) => setMonitorTab(v)} sx={{ px: 3 }}>
        <Tab value="monitor" label="Health" />
        <Tab value="governance" label="Govern" />
        <Tab value="policy" label="Audit" />
      </Tabs>
      {monitorTab === 'monitor' ? (
        <MonitorWorkspace toast={s.toast} />
      ) : (
        <GovernWorkspace key={monitorTab} variant={monitorTab === 'governance' ? 'governance' : 'policy_audit'} toast={s.toast} sync={s.sync}>
          {monitorTab === 'governance' && curated}
        </GovernWorkspace>
      )}
    </>
  );
}

function DecisionsScreen({ s }: ScreenProps) {
  return <DecisionsWorkspace toast={s.toast} pushTrace={s.telemetry.pushTrace} openCatalogSection={() => s.nav.navigate('model')} draftBox={wrangleDraftBox} />;
}

function AgentScreen({ s }: ScreenProps) {
  const { agentTab, setAgentTab } = s.nav;
  const operator = (
    <OperatorPanel
      tables={s.conn.mountedTables}
      ensureSchema={readSchemaSignature}
      dataset={s.conn.selectedDataset}
      goalPrefill={s.nav.agentGoal}
      onGoalConsumed={s.nav.agentGoalTaken}
      navigate={s.nav.navigate}
      toast={s.toast}
    />
  );
  return (
    <>
      <Tabs value={agentTab} onChange={(_, v) => setAgentTab(v)} aria-label="Agent workspace sections" sx={{ px: 3 }}>
        <Tab value="agent" label="Operator" />
        <Tab value="corpus" label="Documents" />
        <Tab value="controls" label="Controls" />
      </Tabs>
      <Typography variant="caption" sx={{ display: 'block', px: 3, color: 'text.secondary' }}>
        Operator starts NL sessions. Documents opens the unstructured corpus. Controls is the unified HITL review queue (the left rail
        also has a separate full-page entry: Agent controls).
      </Typography>
      {agentTab === 'agent' ? operator : agentTab === 'corpus' ? <DocumentStore /> : <DecisionsScreen s={s} />}
    </>
  );
}

function DashboardsScreen({ s }: ScreenProps) {
  const { appearance, telemetry, askHost, nav, overlays } = s;
  return (
    <DashboardsView
      controller={s.dashboards}
      hasTables={s.conn.mountedTables.length > 0}
      submit={(text) => askHost.runner.submit(text, { forceDashboard: true })}
      mode={appearance.mode}
      palette={appearance.effectivePalette}
      setMode={appearance.setMode}
      setPalette={(key) => appearance.setChartPaletteDefault(key)}
      appendChat={askHost.appendChat}
      setChatInput={askHost.setInput}
      pushTrace={telemetry.pushTrace}
      pushCommand={telemetry.pushCommand}
      focusMode={overlays.is.focus}
      setFocusMode={overlays.setFocus}
      openExplore={() => nav.navigate('query')}
      openConnect={() => nav.navigate('connect')}
      toast={s.toast}
    />
  );
}

/** The screen component of each view the main area can show. */
export const SCREENS: Partial<Record<ViewId, ComponentType<ScreenProps>>> = {
  configure: () => <AppearanceStudio llmSettings={<LlmSettingsForm variant="view" />} />,
  home: HomeScreen,
  publish: BuildScreen,
  unstructured: () => <DocumentStore />,
  // The snapshots view has no page of its own: the compare dialog is it, and
  // closing it goes to Build, where the snapshots are listed.
  snapshot_lab: ({ s }) => <CompareSnapshotsDialog open onClose={() => s.nav.navigate('publish')} />,
  profile: ({ s }) => <ProfileView toast={s.toast} initialTable={s.handovers.profileTable} />,
  model: CatalogScreen,
  graph: CatalogScreen,
  wrangle: ({ s }) => (
    <WrangleView toast={s.toast} dryRunCounter={s.handovers.dryRunCounter} dryRunHandled={s.handovers.dryRunHandled.current} onDryRunHandled={s.handovers.onDryRunHandled} />
  ),
  pipelines: PipelinesScreen,
  query: QueryScreen,
  connect: SourcesScreen,
  quality: QualityScreen,
  contracts: QualityScreen,
  monitor: MonitorScreen,
  agent: AgentScreen,
  agent_controls: DecisionsScreen,
  dashboards: DashboardsScreen,
};
