// The home view: a greeting, one line and four numbers about the workspace,
// one next step, recent sources, things to resume and the guide catalogue.
import { useEffect, useState } from 'react';
import { Box, Button, ButtonBase, Typography, useMediaQuery } from '@mui/material';
import { BookOpen, LayoutDashboard, MessageSquareText, NotebookPen, Table2, Workflow, type LucideIcon } from 'lucide-react';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { stageInfo, type StageId } from '../lib/nav';
import { useIdentity } from '../lib/identity/IdentityProvider';
import { GuideCatalogue } from '../guide/GuideCatalogue';
import { achievedGuides, cardAgo, greeting, RESUME_KIND_LABEL, sourceLine, summaryLine, type HomeData, type HomeReadName, type ResumeCard, type ResumeKind } from './homeData';

const KIND_ICON: Record<ResumeKind, LucideIcon> = {
  dashboard: LayoutDashboard,
  query: MessageSquareText,
  pipeline: Workflow,
  dataset: Table2,
  guide: BookOpen,
  nl: NotebookPen,
};

const SIGNAL_STAGES: StageId[] = ['connect', 'profile', 'quality', 'wrangle', 'model', 'explore', 'publish', 'operate'];
const TONE_COLOR = { muted: 'text.disabled', healthy: 'success.main', attention: 'warning.main' } as const;

export interface HomeViewProps {
  data: HomeData;
  /** The active source's tables, as the core reported them on activation or mount. */
  tables: number;
  activeProfileKey: string | null;
  navigateStage(stage: StageId): void;
  openResume(card: ResumeCard): void;
  openManager(): void;
  startGuide(id: string): void;
}

function useNow(periodMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(t);
  }, [periodMs]);
  return now;
}

function Tile(props: { label: string; value: number; unavailable: boolean }) {
  return (
    <Box
      data-testid={`home-tile-${props.label.toLowerCase()}`}
      data-unavailable={props.unavailable ? 'true' : undefined}
      sx={(t) => ({ flex: '1 1 120px', minWidth: 120, p: 2, borderRadius: 2, border: `1px solid ${t.shell.border}`, bgcolor: t.shell.panelBg })}
    >
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', fontWeight: 600 }}>{props.label}</Typography>
      <Typography sx={{ fontSize: '1.75rem', fontWeight: 700, lineHeight: 1.3, color: props.unavailable ? 'text.disabled' : 'text.primary' }}>
        {props.unavailable ? '—' : props.value.toLocaleString()}
      </Typography>
      {props.unavailable && <Typography sx={{ fontSize: '0.6875rem', color: 'text.secondary' }}>Not in this build</Typography>}
    </Box>
  );
}

function ResumeTile(props: { card: ResumeCard; now: number; onOpen(): void }) {
  const { card } = props;
  const Icon = KIND_ICON[card.kind];
  const when = card.time ? cardAgo(card.time, props.now) : (card.meta ?? '');
  return (
    <ButtonBase
      aria-label={`Resume: ${card.title}`}
      onClick={props.onOpen}
      sx={(t) => ({ height: 68, px: 1.5, gap: 1.25, justifyContent: 'flex-start', borderRadius: 2, border: `1px solid ${t.shell.border}`, bgcolor: t.shell.panelBg, minWidth: 0, '&:hover': { bgcolor: t.shell.hover } })}
    >
      <Box sx={{ color: 'primary.main', display: 'flex' }}>
        <Icon size={18} strokeWidth={1.75} />
      </Box>
      <Box sx={{ flex: 1, minWidth: 0, textAlign: 'left' }}>
        <Typography sx={{ fontSize: 10, fontWeight: 700, letterSpacing: 0.6, color: 'text.secondary' }}>{RESUME_KIND_LABEL[card.kind].toUpperCase()}</Typography>
        <Typography noWrap title={card.title} sx={{ fontSize: '0.8125rem', fontWeight: 600 }}>
          {card.title}
        </Typography>
        <Typography noWrap sx={{ fontSize: '0.6875rem', color: 'text.secondary' }}>
          {stageInfo(card.stage).label}
          {when ? ` · ${when}` : ''}
        </Typography>
      </Box>
      <Typography sx={{ fontSize: '0.75rem', color: 'primary.main', flexShrink: 0 }}>Open →</Typography>
    </ButtonBase>
  );
}

export function HomeView(p: HomeViewProps) {
  const identity = useIdentity();
  const now = useNow();
  const { stats, missing } = p.data;
  const achieved = achievedGuides(stats, missing);
  // A mounted source is connected even before its profile is listed.
  if (p.tables > 0) achieved.add('connect-first-source');
  const gone = (n: HomeReadName) => missing.has(n);
  const wide = useMediaQuery('(min-width:1500px)');
  const medium = useMediaQuery('(min-width:1100px)');
  const columns = wide ? 3 : medium ? 2 : 1;
  const displayName = identity.identity?.display_name ?? identity.session?.display_name ?? null;
  const summary = summaryLine(stats, missing);
  const hasSources = stats.connections > 0;

  return (
    <Box data-testid="home-view" sx={{ display: 'flex', flexDirection: 'column', minHeight: '100%' }}>
      <Box sx={{ flex: 1, p: 3, maxWidth: 1280, width: '100%', mx: 'auto' }}>
        <Typography variant="h1" component="h1" data-testid="home-greeting">
          {greeting(new Date().getHours(), displayName)}
        </Typography>
        {summary && (
          <Typography data-testid="home-summary" sx={{ mt: 0.5, color: 'text.secondary' }}>
            {summary}
          </Typography>
        )}

        <NextStep hasSources={hasSources} navigateStage={p.navigateStage} />

        <Box sx={{ mt: 2.5, display: 'flex', gap: 2, alignItems: 'stretch', flexWrap: 'wrap' }}>
          <Box sx={{ flex: '1 1 480px', display: 'flex', gap: 1.5, flexWrap: 'wrap', alignContent: 'flex-start' }}>
            <Tile label="Tables" value={p.tables > 0 ? p.tables : stats.datasets} unavailable={p.tables === 0 && gone('datasets')} />
            <Tile label="Pipelines" value={stats.pipelines} unavailable={gone('pipelines')} />
            <Tile label="Runs" value={stats.recentSuccessRuns + stats.recentFailedRuns} unavailable={gone('runs')} />
            <Tile label="Issues" value={stats.recentFailedRuns} unavailable={gone('runs')} />
          </Box>
          <RecentSources data={p.data} activeProfileKey={p.activeProfileKey} openManager={p.openManager} now={now} />
        </Box>

        <WorkspaceSignals data={p.data} navigateStage={p.navigateStage} />

        <ResumeSection data={p.data} columns={columns} now={now} openResume={p.openResume} />

        <Typography variant="h3" component="h2" sx={{ mt: 3, mb: 1.5 }}>
          Guides
        </Typography>
        <GuideCatalogue onStart={p.startGuide} columns={columns} achieved={achieved} />
      </Box>
      <AmbientAskBar stage="home" chips={[{ label: 'Workspace', hint: stats.datasets > 0 ? `${stats.datasets} datasets` : p.tables > 0 ? `${p.tables} tables` : 'empty' }]} />
    </Box>
  );
}

function NextStep(p: { hasSources: boolean; navigateStage(stage: StageId): void }) {
  const { hasSources } = p;
  return (
    <Box data-testid="home-next-step" sx={(t) => ({ mt: 2.5, p: 2, borderRadius: 2, border: `1px solid ${t.shell.border}`, display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' })}>
      <Typography sx={{ flex: '1 1 240px' }}>
        {hasSources ? 'Use your connected data to get an answer and a chart.' : 'Start by adding a source. We will keep credentials in your keychain.'}
      </Typography>
      {hasSources ? (
        <Button variant="contained" onClick={() => p.navigateStage('explore')}>
          Ask a question
        </Button>
      ) : (
        <Button variant="contained" onClick={() => p.navigateStage('connect')}>
          Connect data
        </Button>
      )}
    </Box>
  );
}

function RecentSources(p: Pick<HomeViewProps, 'data' | 'activeProfileKey' | 'openManager'> & { now: number }) {
  const { now } = p;
  const gone = (n: HomeReadName) => p.data.missing.has(n);
  return (
    <Box
      component="section"
      aria-label="Recent Sources"
      data-testid="home-recent-sources"
      sx={(t) => ({ width: 240, flexShrink: 0, p: 1.5, borderRadius: 2, border: `1px solid ${t.shell.border}`, bgcolor: t.shell.panelBg })}
    >
      <Typography sx={{ fontSize: '0.75rem', fontWeight: 700, color: 'text.secondary', mb: 1 }}>Recent Sources</Typography>
      {p.data.sources.length === 0 ? (
        <Typography sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>{gone('connections') ? 'Not in this build' : 'No sources yet'}</Typography>
      ) : (
        p.data.sources.map((s) => {
          const active = !!p.activeProfileKey && s.key === p.activeProfileKey;
          return (
            <ButtonBase key={s.id || s.key} onClick={p.openManager} sx={{ width: '100%', justifyContent: 'flex-start', gap: 1, py: 0.5, borderRadius: 1, minWidth: 0 }}>
              <Box
                data-testid="source-dot"
                data-active={active ? 'true' : 'false'}
                sx={{ width: 8, height: 8, borderRadius: '50%', flexShrink: 0, bgcolor: active ? 'success.main' : 'text.disabled' }}
              />
              <Box sx={{ minWidth: 0, textAlign: 'left' }}>
                <Typography noWrap title={s.name} sx={{ fontSize: '0.8125rem', fontWeight: 600 }}>
                  {s.name}
                </Typography>
                <Typography noWrap title={sourceLine(s, now)} sx={{ fontSize: '0.6875rem', color: 'text.secondary' }}>
                  {sourceLine(s, now)}
                </Typography>
              </Box>
            </ButtonBase>
          );
        })
      )}
      <ButtonBase onClick={p.openManager} sx={{ mt: 1, fontSize: '0.75rem', color: 'primary.main' }}>
        Manage
      </ButtonBase>
    </Box>
  );
}

function WorkspaceSignals(p: Pick<HomeViewProps, 'data' | 'navigateStage'>) {
  return (
    <Box component="section" aria-label="Workspace signals" sx={{ mt: 2, display: 'flex', gap: 1, flexWrap: 'wrap' }}>
      {SIGNAL_STAGES.map((stage) => {
        const sig = p.data.signals[stage];
        if (!sig) return null;
        return (
          <ButtonBase
            key={stage}
            data-testid={`signal-${stage}`}
            data-tone={sig.tone}
            onClick={() => p.navigateStage(stage)}
            sx={(t) => ({ px: 1.25, py: 0.5, gap: 0.75, borderRadius: 999, border: `1px solid ${t.shell.border}`, fontSize: '0.75rem' })}
          >
            <Box sx={{ width: 6, height: 6, borderRadius: '50%', bgcolor: TONE_COLOR[sig.tone] }} />
            <Box component="span" sx={{ fontWeight: 600 }}>
              {stageInfo(stage).label}
            </Box>
            <Box component="span" sx={{ color: sig.unavailable ? 'text.secondary' : 'text.primary' }}>
              {sig.primary}
              {sig.secondary ? ` · ${sig.secondary}` : ''}
            </Box>
          </ButtonBase>
        );
      })}
    </Box>
  );
}

function ResumeSection(p: Pick<HomeViewProps, 'data' | 'openResume'> & { columns: number; now: number }) {
  const { columns, now } = p;
  return (
    <>
      <Typography variant="h3" component="h2" sx={{ mt: 3, mb: 1.5 }}>
        Pick up where you left off
      </Typography>
      {p.data.resume.length === 0 ? (
        <Box data-testid="home-no-resume">
          <Typography sx={{ fontWeight: 600 }}>Nothing to resume yet</Typography>
          <Typography sx={{ color: 'text.secondary', fontSize: '0.875rem' }}>Connect data or ask a question to see recent work here.</Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: 1.5 }}>
          {p.data.resume.map((c) => (
            <ResumeTile key={c.id} card={c} now={now} onOpen={() => p.openResume(c)} />
          ))}
        </Box>
      )}
    </>
  );
}
