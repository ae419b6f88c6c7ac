import { describe, expect, it } from 'vitest';
import { firstStartDialog, folderLabel, sampleQuestion } from './onboarding';

describe('onboarding hand-offs', () => {
  it.each<[string[], string]>([
    [['sales'], 'How many rows are in sales, and what do they look like?'],
    [['customers', 'sales'], 'How many rows are in customers and in sales?'],
    [[], 'What tables do I have, and what is in them?'],
  ])('a sample question about %j', (tables, q) => expect(sampleQuestion(tables)).toBe(q));
  it.each([
    ['/home/ada/data/shop', 'shop'],
    ['/home/ada/data/shop/', 'shop'],
    ['/', '/'],
  ])('%s goes by %s', (p, name) => expect(folderLabel(p)).toBe(name));
});

describe('first-start dialogs', () => {
  it.each<[boolean, boolean, boolean, 'intro' | 'onboarding' | null]>([
    [true, true, false, 'intro'],
    [true, false, false, 'intro'],
    [false, true, false, 'onboarding'],
    [false, true, true, null],
    [true, true, true, 'intro'],
    [false, false, false, null],
  ])('intro %s, onboarding %s, away %s shows %s', (introOpen, onboardingOpen, onboardingAway, want) =>
    expect(firstStartDialog({ introOpen, onboardingOpen, onboardingAway })).toBe(want));
});
