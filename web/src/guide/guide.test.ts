import { describe, expect, it } from 'vitest';
import { advance, cardPlacement, GUIDES, goBack, guideStatus, holeFor, nextGuide, parseProgress, resumeIndex, startGuide, type ProgressMap } from './guides';
import { filterTopics, HELP_TOPICS, keepChoice, moveChoice, orderTopics } from './helpTopics';
import { keyCaps, MOD, SHORTCUT_GROUPS } from './shortcuts';
import { modKey, shortcutText } from '../lib/keys';

describe('help center', () => {
  it('holds seventeen topics with unique identifiers', () => {
    expect(new Set(HELP_TOPICS.map((t) => t.id)).size).toBe(17);
  });

  it.each(['dataproc', 'DataProc', '  dataproc '])('searching %j lists exactly the two Dataproc topics', (q) => {
    expect(filterTopics(HELP_TOPICS, q).map((t) => t.id)).toEqual(['cloud-run-targets', 'configure-gcp']);
  });

  it('lists the pipelines topics first on the pipelines view, then the general ones', () => {
    expect(orderTopics('pipelines').map((t) => t.id).slice(0, 8)).toEqual([
      'local-machine-runs',
      'build-failed',
      'build-visual-editor',
      'cloud-run-targets',
      'configure-aws',
      'configure-gcp',
      'getting-started',
      'shortcuts',
    ]);
  });

  it('matches contexts as well as titles, and nothing for nonsense', () => {
    expect(filterTopics(HELP_TOPICS, 'agent_controls').map((t) => t.id)).toEqual(['pii-routing', 'decisions-queue']);
    expect(filterTopics(HELP_TOPICS, 'zzzz')).toEqual([]);
  });

  it('moves the choice with the arrows, stopping at the ends', () => {
    const list = filterTopics(HELP_TOPICS, 'dataproc');
    expect(moveChoice(list, 'configure-gcp', 1)).toBe('configure-gcp');
    expect(moveChoice(list, 'cloud-run-targets', -1)).toBe('cloud-run-targets');
    expect(moveChoice(list, 'cloud-run-targets', 1)).toBe('configure-gcp');
    expect(moveChoice([], null, 1)).toBeNull();
  });

  it('keeps the chosen topic while listed, else takes the first', () => {
    const list = filterTopics(HELP_TOPICS, 'dataproc');
    expect(keepChoice(list, 'configure-gcp')).toBe('configure-gcp');
    expect(keepChoice(list, 'workspaces')).toBe('cloud-run-targets');
    expect(keepChoice([], 'workspaces')).toBeNull();
  });
});

describe('guide progress', () => {
  const g = GUIDES[0];

  it.each([null, '', 'not json', '[]', '{"connect-first-source": 3}', '{"x": {"completedStepIds": "a"}}'])('reads %j as no progress', (text) => {
    expect(parseProgress(text)).toEqual({});
  });

  it('starts, advances without duplicates, goes back and finishes', () => {
    let p: ProgressMap = startGuide({}, g.id, 100);
    expect(p[g.id]).toEqual({ guideId: g.id, completedStepIds: [], currentStepIndex: 0, startedAt: 100 });
    expect(startGuide(p, g.id, 999)).toBe(p);
    p = advance(p, g, 0, 200).progress;
    p = goBack(p, g, 1);
    p = advance(p, g, 0, 300).progress;
    expect(p[g.id]).toMatchObject({ completedStepIds: ['open-connect'], currentStepIndex: 1 });
    expect(resumeIndex(p, g)).toBe(1);
    expect(guideStatus(p, g)).toEqual({ kind: 'started', done: 1, total: 3 });
    const end = advance(p, g, 2, 400);
    expect(end.finished).toBe(true);
    expect(end.progress[g.id]).toMatchObject({ completedStepIds: g.steps.map((s) => s.id), currentStepIndex: 2, completedAt: 400, startedAt: 100 });
    expect(guideStatus(end.progress, g)).toEqual({ kind: 'finished' });
    // Survives its own storage form.
    expect(parseProgress(JSON.stringify(end.progress))).toEqual(end.progress);
  });

  it('offers the next guide in table order, none after the last', () => {
    expect(nextGuide(GUIDES[0].id)?.id).toBe(GUIDES[1].id);
    expect(nextGuide(GUIDES[GUIDES.length - 1].id)).toBeNull();
  });

  it('gives every step its guide stage', () => {
    expect(GUIDES).toHaveLength(8);
    for (const guide of GUIDES) for (const s of guide.steps) expect(s.stage).toBe(guide.stage);
  });
});

describe('spotlight and card placement', () => {
  it('grows the hole by 8 px on every side', () => {
    expect(holeFor({ left: 10, top: 20, width: 100, height: 40 })).toEqual({ left: 2, top: 12, width: 116, height: 56 });
  });

  it.each([
    ['no spotlight', null, 1400, 900, { left: 120, top: 24, width: 460 }],
    ['room below', { left: 0, top: 100, width: 248, height: 50 }, 1400, 900, { left: 24, top: 166, width: 460 }],
    ['near the bottom: above', { left: 600, top: 780, width: 200, height: 60 }, 1400, 900, { left: 490, top: 560, width: 460 }],
    ['near the top and bottom: at least 24 px', { left: 600, top: 100, width: 200, height: 500 }, 1400, 700, { left: 490, top: 24, width: 460 }],
    ['far right: kept inside', { left: 1300, top: 100, width: 90, height: 30 }, 1400, 900, { left: 960, top: 146, width: 460 }],
    ['narrow window', null, 400, 900, { left: 24, top: 24, width: 352 }],
  ])('%s', (_n, spot, w, h, want) => expect(cardPlacement(spot, w, h)).toEqual(want));
});

describe('shortcut texts', () => {
  it.each([
    ['macos', '⌘', '⌘J'],
    ['linux', 'Ctrl', 'Ctrl+J'],
    ['windows', 'Ctrl', 'Ctrl+J'],
  ] as const)('on %s the modifier is %s', (platform, mod, j) => {
    expect(modKey(platform)).toBe(mod);
    expect(shortcutText('J', platform)).toBe(j);
    expect(keyCaps(SHORTCUT_GROUPS[0].entries[0].keys, mod)).toEqual([mod, 'K']);
  });

  it('uses the modifier only in the global group', () => {
    const withMod = SHORTCUT_GROUPS.filter((g) => g.entries.some((e) => e.keys.includes(MOD))).map((g) => g.title);
    expect(withMod).toEqual(['Everywhere']);
  });
});
