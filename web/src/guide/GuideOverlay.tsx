// The guide overlay: plays one guide's steps as a spotlight over the page.
// It lives in the shell, above the views, because each step navigates to its
// stage and a view-hosted overlay would be unmounted by its own navigation.
import { useCallback, useEffect, useLayoutEffect, useState } from 'react';
import { Box, Button, IconButton, LinearProgress, Typography } from '@mui/material';
import { PartyPopper, X } from 'lucide-react';
import type { StageId } from '../lib/nav';
import { isTypingTarget } from '../lib/keys';
import { advance, cardPlacement, goBack, guideById, holeFor, nextGuide, readProgress, resumeIndex, startGuide, writeProgress, type Box as Rect, type Guide, type GuideStep } from './guides';

export const GUIDE_PROGRESS_EVENT = 'korvu:guide-progress';

const SHADE = 'rgba(5, 9, 20, 0.62)';
const OUTLINE = 'rgba(124, 92, 255, 0.85)';

function saveProgress(p: ReturnType<typeof readProgress>) {
  writeProgress(p);
  window.dispatchEvent(new CustomEvent(GUIDE_PROGRESS_EVENT));
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ w: window.innerWidth, h: window.innerHeight }));
  useEffect(() => {
    const on = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

/** The anchor's box, measured on the next frame, 260 ms later, and on every resize or scroll. */
function useAnchorBox(selector: string | undefined, key: string): Rect | null {
  const [box, setBox] = useState<Rect | null>(null);
  useLayoutEffect(() => {
    setBox(null);
    if (!selector) return;
    const measure = () => {
      const el = document.querySelector(selector);
      if (!el) return setBox(null);
      const r = el.getBoundingClientRect();
      setBox(r.width > 0 || r.height > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null);
    };
    const raf = requestAnimationFrame(measure);
    const late = setTimeout(measure, 260);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      cancelAnimationFrame(raf);
      clearTimeout(late);
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [selector, key]);
  return box;
}

/** Which step of the guide shows, the moves between steps and their keys. */
function useGuidePlayer(guide: Guide | null, navigateStage: (stage: StageId) => void, onExit: () => void) {
  const [index, setIndex] = useState(0);
  const [celebrating, setCelebrating] = useState(false);

  useEffect(() => {
    setCelebrating(false);
    if (!guide) return;
    const p = startGuide(readProgress(), guide.id, Date.now());
    saveProgress(p);
    setIndex(resumeIndex(p, guide));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [guide?.id]);

  const step = guide && !celebrating ? guide.steps[Math.min(index, guide.steps.length - 1)] : undefined;

  useEffect(() => {
    if (step?.stage) navigateStage(step.stage);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [guide?.id, step?.id]);

  const next = useCallback(() => {
    if (!guide) return;
    const r = advance(readProgress(), guide, index, Date.now());
    saveProgress(r.progress);
    if (r.finished) setCelebrating(true);
    else setIndex(index + 1);
  }, [guide, index]);
  const back = useCallback(() => {
    if (!guide || index === 0) return;
    saveProgress(goBack(readProgress(), guide, index));
    setIndex(index - 1);
  }, [guide, index]);

  useEffect(() => {
    if (!guide) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onExit();
        return;
      }
      if (celebrating || isTypingTarget(e.target)) return;
      if (e.key === 'ArrowRight' || e.key === 'Enter') {
        e.preventDefault();
        next();
      } else if (e.key === 'ArrowLeft') {
        e.preventDefault();
        back();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [guide, celebrating, next, back, onExit]);

  return { index, celebrating, step, next, back };
}

export function GuideOverlay(props: { guideId: string | null; onExit(): void; navigateStage(stage: StageId): void; onStartNext(id: string): void }) {
  const guide = guideById(props.guideId);
  const { w, h } = useWindowSize();
  const { navigateStage, onExit } = props;
  const { index, celebrating, step, next, back } = useGuidePlayer(guide, navigateStage, onExit);

  const anchor = useAnchorBox(step?.anchor, `${guide?.id}:${step?.id}`);
  if (!guide) return null;

  if (celebrating) return <GuideCelebration guide={guide} width={w} onExit={onExit} onStartNext={props.onStartNext} />;

  if (!step) return null;
  const hole = anchor ? holeFor(anchor) : null;
  const card = cardPlacement(hole, w, h);
  // Four shaded strips around the hole take the clicks that exit; the hole stays usable.
  const strips: Rect[] = hole
    ? [
        { left: 0, top: 0, width: w, height: Math.max(0, hole.top) },
        { left: 0, top: hole.top + hole.height, width: w, height: Math.max(0, h - hole.top - hole.height) },
        { left: 0, top: hole.top, width: Math.max(0, hole.left), height: hole.height },
        { left: hole.left + hole.width, top: hole.top, width: Math.max(0, w - hole.left - hole.width), height: hole.height },
      ]
    : [{ left: 0, top: 0, width: w, height: h }];

  return (
    <Box data-testid="guide-overlay" sx={{ position: 'fixed', inset: 0, zIndex: 2000, pointerEvents: 'none' }}>
      {strips.map((s, i) => (
        <Box key={i} onClick={onExit} sx={{ position: 'absolute', ...s, pointerEvents: 'auto', bgcolor: hole ? 'transparent' : SHADE }} />
      ))}
      {hole && (
        <Box
          data-testid="guide-spotlight"
          sx={{
            position: 'absolute',
            left: hole.left,
            top: hole.top,
            width: hole.width,
            height: hole.height,
            borderRadius: '12px',
            border: `2px solid ${OUTLINE}`,
            boxSizing: 'border-box',
            boxShadow: `0 0 0 200vmax ${SHADE}`,
            pointerEvents: 'none',
          }}
        />
      )}
      <GuideCard guide={guide} step={step} index={index} card={card} onExit={onExit} next={next} back={back} />
    </Box>
  );
}

function GuideCelebration(props: { guide: Guide; width: number; onExit(): void; onStartNext(id: string): void }) {
  const { guide, width: w, onExit } = props;
  const following = nextGuide(guide.id);
  return (
    <Box sx={{ position: 'fixed', inset: 0, zIndex: 2000 }}>
      <Box onClick={onExit} sx={{ position: 'absolute', inset: 0, bgcolor: SHADE }} />
      <Box
        role="dialog"
        aria-label="Guide complete"
        data-testid="guide-celebration"
        sx={(t) => ({ position: 'absolute', top: '50%', left: '50%', transform: 'translate(-50%, -50%)', width: Math.min(460, w - 48), p: 3, borderRadius: 3, bgcolor: t.shell.panelBg, boxShadow: 8, textAlign: 'center' })}
      >
        <Box sx={{ color: 'primary.main', display: 'flex', justifyContent: 'center', mb: 1 }}>
          <PartyPopper size={32} />
        </Box>
        <Typography variant="h2" component="h2">
          Guide complete
        </Typography>
        <Typography sx={{ fontWeight: 600, mt: 0.5 }}>{guide.title}</Typography>
        <Typography sx={{ mt: 1, color: 'text.secondary', fontSize: '0.875rem' }}>
          Nice work — you finished all {guide.steps.length} steps. Pick the next guide or jump back into the workspace.
        </Typography>
        <Box sx={{ display: 'flex', gap: 1, justifyContent: 'center', mt: 2.5, flexWrap: 'wrap' }}>
          {following && (
            <Button variant="contained" onClick={() => props.onStartNext(following.id)}>
              Start next · {following.title}
            </Button>
          )}
          <Button variant={following ? 'text' : 'contained'} onClick={onExit}>
            Close
          </Button>
        </Box>
      </Box>
    </Box>
  );
}

function GuideCard(props: {
  guide: Guide;
  step: GuideStep;
  index: number;
  card: { left: number; top: number; width: number };
  onExit(): void;
  next(): void;
  back(): void;
}) {
  const { guide, step, index, card, onExit, next, back } = props;
  const n = guide.steps.length;
  const last = index >= n - 1;
  return (
    <Box
      role="dialog"
      aria-label={guide.title}
      data-testid="guide-card"
      sx={(t) => ({ position: 'absolute', left: card.left, top: card.top, width: card.width, pointerEvents: 'auto', borderRadius: 3, bgcolor: t.shell.panelBg, boxShadow: 8, overflow: 'hidden' })}
    >
      <LinearProgress variant="determinate" value={((index + 1) / n) * 100} aria-label="Guide progress" />
      <Box sx={{ p: 2 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', flexShrink: 0 }}>
            Step {index + 1} of {n}
          </Typography>
          <Typography noWrap title={guide.title} sx={{ flex: 1, minWidth: 0, fontSize: '0.75rem', fontWeight: 600 }}>
            {guide.title}
          </Typography>
          <IconButton size="small" aria-label="Exit guide" onClick={onExit}>
            <X size={16} />
          </IconButton>
        </Box>
        <Typography variant="h3" component="h2" sx={{ mt: 1 }}>
          {step.title}
        </Typography>
        <Typography sx={{ mt: 0.5, fontSize: '0.875rem', color: 'text.secondary' }}>{step.body}</Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mt: 2 }}>
          <Button size="small" onClick={back} disabled={index === 0}>
            Back
          </Button>
          <Box sx={{ flex: 1 }} />
          {step.manual && <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>Try it when ready</Typography>}
          <Button size="small" variant="contained" onClick={next}>
            {last ? 'Finish' : 'Next'}
          </Button>
        </Box>
      </Box>
    </Box>
  );
}
