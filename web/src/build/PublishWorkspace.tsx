// The operational side of the Build view: published assets, their snapshot
// history, the schedule calendar and the run targets.
import { useCallback, useState } from 'react';
import { Alert, Box } from '@mui/material';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { RunTargetManager } from '../runtargets/RunTargetManager';
import type { Severity } from '../lib/toastQueue';
import { ambientPrompt, type AssetSnapshot, type PublishedAsset } from './buildLogic';
import { AssetsSection } from './AssetsSection';
import { PublishDialog } from './PublishDialog';
import { PublishHeader, PublishTiles, SECTIONS, SectionTabs, type Section } from './PublishHeader';
import { ScheduleCalendar } from './ScheduleCalendar';
import { SnapshotsSection } from './SnapshotsSection';
import { usePublishData } from './usePublishData';

export function PublishWorkspace(props: { toast(text: string, severity?: Severity): void; onRunNow(pipelineId: string): void }) {
  const { data, loading, load, schedules, banner, setBanner, tick, peek, upsertTarget, deleteTarget } = usePublishData(props.toast);
  const [section, setSection] = useState<Section>('assets');
  const [activeAsset, setActiveAsset] = useState<string | null>(null);
  const [snapshots, setSnapshots] = useState<Record<string, AssetSnapshot[]>>({});
  const [publishing, setPublishing] = useState<PublishedAsset | null>(null);

  const onSnapshotsLoaded = useCallback((id: string, rows: AssetSnapshot[]) => setSnapshots((s) => ({ ...s, [id]: rows })), []);
  const snapshotCount = Object.values(snapshots).reduce((n, l) => n + l.length, 0);

  const sectionLabel = SECTIONS.find((s) => s.id === section)!.label;
  const chips = [
    { label: sectionLabel, hint: 'tab' },
    ...(data.assets.length ? [{ label: `${data.assets.length} ${data.assets.length === 1 ? 'asset' : 'assets'}` }] : []),
  ];
  const counts: Record<Section, number> = {
    assets: data.assets.length,
    snapshots: snapshotCount,
    schedules: schedules.length,
    targets: data.targets.length,
  };

  return (
    <Box data-testid="publish-workspace" sx={{ display: 'grid', gap: 2 }}>
      <PublishHeader onTick={tick} onConfigure={() => setSection('targets')} />
      <PublishTiles assets={data.assets.length} schedules={schedules.length} targets={data.targets.length} />
      {banner && (
        <Alert
          severity="error"
          onClose={() => {
            setBanner(null);
            void load();
          }}
          sx={{ wordBreak: 'break-word' }}
        >
          {banner}
        </Alert>
      )}
      <SectionTabs section={section} onSection={setSection} counts={counts} />
      {section === 'assets' && (
        <AssetsSection
          assets={data.assets}
          loading={loading}
          onPeek={peek}
          onPublish={setPublishing}
          onSnapshots={(a) => {
            setActiveAsset(a.asset_id);
            setSection('snapshots');
          }}
        />
      )}
      {section === 'snapshots' && (
        <SnapshotsSection
          assets={data.assets}
          active={activeAsset}
          onActive={setActiveAsset}
          snapshots={snapshots}
          onLoaded={onSnapshotsLoaded}
        />
      )}
      {section === 'schedules' && <ScheduleCalendar schedules={schedules} runs={data.runs} onTick={tick} onRunNow={props.onRunNow} />}
      {section === 'targets' && (
        <RunTargetManager targets={data.targets} loading={loading} onRefresh={() => void load()} onUpsert={upsertTarget} onDelete={deleteTarget} />
      )}
      {publishing && <PublishDialog key={publishing.asset_id} asset={publishing} onClose={() => setPublishing(null)} />}
      <AmbientAskBar
        stage="publish"
        chips={chips}
        onSubmit={(q) =>
          void window.dispatchEvent(
            new CustomEvent('korvu:ambient-ask', { detail: { prompt: ambientPrompt(sectionLabel, data.assets.length, q), stage: 'publish' } }),
          )
        }
      />
    </Box>
  );
}
