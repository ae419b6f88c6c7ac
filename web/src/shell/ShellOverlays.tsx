// Everything the shell opens over the views: the palette, inspector, dialogs,
// the data setup drawer, and the first-run dialogs and guides.
import type { Shell } from './state/useShell';
import { DataSetupDrawer } from './frame/DataSetupDrawer';
import { CommandPalette } from './overlays/CommandPalette';
import { Inspector } from './overlays/Inspector';
import { RunningJobsDot } from './overlays/RunningJobsDot';
import { ConnectionDialog } from '../connect/ConnectionDialog';
import { ConnectionManager } from '../connect/ConnectionManager';
import { ChatWindow } from '../ask/ChatWindow';
import { SettingsDialog } from '../settings/SettingsDialog';
import { GraphLensOverlay } from '../graph/GraphLensOverlay';
import { SchemaGlance } from '../graph/SchemaGlance';
import { DataDictionaryDialog } from '../dictionary/DataDictionaryDialog';
import { HelpCenter } from '../guide/HelpCenter';
import { ShortcutsSheet } from '../guide/ShortcutsSheet';
import { GuideOverlay } from '../guide/GuideOverlay';
import { FirstRunDialog } from '../guide/FirstRunDialog';
import { OnboardingDialog } from '../guide/OnboardingDialog';
import { LOCAL_CONNECTOR_ID, sampleQuestion } from '../guide/onboarding';

export function ShellOverlays({ s }: { s: Shell }) {
  const { overlays, conn, telemetry, nav } = s;
  const { is, open, close } = overlays;
  return (
    <>
      <DataSetupDrawer
        open={is.drawer}
        onClose={() => close('drawer')}
        mountedTables={conn.mountedTables}
        onConfigureLlm={() => open('settings')}
        onConnectCloud={() => open('dbDialog')}
        appendSystem={(t) => s.askHost.appendChat('system', t)}
        onPickerError={s.handovers.setPickerError}
        onMountStart={s.mounting.onMountStart}
        onMounted={s.mounting.onMounted}
        onMountFailed={s.mounting.onMountFailed}
      />
      <CommandPalette open={is.palette} onClose={() => close('palette')} view={nav.view} recent={s.recent} onNavigate={nav.navigate} onOpenRecent={s.openRecent} onAction={s.onAction} />
      <Inspector open={is.inspector} onClose={() => close('inspector')} costLine={`Chat turns: ${s.askHost.chat.length}`} />
      <ConnectionManager
        open={is.manager}
        onClose={() => close('manager')}
        activeProfileKey={conn.activeConnection?.profileKey ?? null}
        onActivated={conn.onManagerActivated}
        onAdd={() => (close('manager'), open('dbDialog'))}
      />
      <ConnectionDialog
        open={is.dbDialog}
        onClose={() => close('dbDialog')}
        onConnected={(r) => {
          const tables = Array.isArray(r.tables) ? r.tables : [];
          conn.adoptConnection({ profileKey: r.profileKey, label: r.label, provider: r.provider }, tables);
          telemetry.pushCommand({ command: 'db_connect', summary: `${tables.length} tables`, ok: true });
          telemetry.pushTrace({ level: 'info', message: 'Database connected', detail: `${tables.length} tables` });
        }}
      />
      <ChatWindow open={is.chatWindow} onClose={() => close('chatWindow')} host={s.askHost} position={overlays.chatWindowPos} onMove={overlays.setChatWindowPos} />
      <SettingsDialog open={is.settings} onClose={() => close('settings')} />
      <GraphLensOverlay open={is.lens} stage={nav.stage} onClose={() => close('lens')} />
      <SchemaGlance connectionCounter={conn.connectionCounter} />
      <DataDictionaryDialog open={is.dictionary} onClose={() => close('dictionary')} />
      <RunningJobsDot count={s.runningJobs} />
      <HelpCenter open={is.help} onClose={() => close('help')} view={nav.view} navigate={nav.navigate} />
      <ShortcutsSheet open={is.sheet} onClose={() => close('sheet')} />
      <FirstRunDialogs s={s} />
    </>
  );
}

function FirstRunDialogs({ s }: { s: Shell }) {
  const { firstRun, conn, nav } = s;
  return (
    <>
      <FirstRunDialog open={firstRun.firstRunOpen} onClose={firstRun.closeFirstRun} />
      <OnboardingDialog
        open={firstRun.onboardingShown}
        mountedTables={conn.mountedTables.length}
        onClose={firstRun.closeOnboarding}
        onOpenConnector={() => {
          firstRun.setOnboardingAway(true);
          nav.navigate('connect');
          firstRun.setWizardRequest({ connectorId: LOCAL_CONNECTOR_ID, nonce: Date.now() });
        }}
        onTryQuestion={() => {
          // The question goes to Ask as a turn, about the tables just mounted; onboarding
          // has done its work and would only cover the answer.
          firstRun.closeOnboarding(true);
          window.dispatchEvent(new CustomEvent('korvu:ambient-ask', { detail: { prompt: sampleQuestion(conn.mountedTables), stage: 'home' } }));
        }}
      />
      <GuideOverlay guideId={firstRun.activeGuide} onExit={() => firstRun.setActiveGuide(null)} navigateStage={s.guideNavigate} onStartNext={firstRun.setActiveGuide} />
    </>
  );
}
