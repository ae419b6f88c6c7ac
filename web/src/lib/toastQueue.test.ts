import { describe, expect, it } from 'vitest';
import { closeToast, emptyToasts, pushToast } from './toastQueue';

describe('toast queue', () => {
  it('shows three pushes one after the other; a stale close changes nothing', () => {
    let s = emptyToasts;
    s = pushToast(s, 'one', 'error');
    s = pushToast(s, 'two');
    s = pushToast(s, 'three', 'success');
    expect(s.shown?.text).toBe('one');
    expect(s.queue.map((t) => t.text)).toEqual(['two', 'three']);
    expect(closeToast(s, 99)).toBe(s);
    s = closeToast(s, s.shown!.id);
    expect(s.shown).toMatchObject({ text: 'two', severity: 'info' });
    s = closeToast(s, s.shown!.id);
    s = closeToast(s, s.shown!.id);
    expect(s.shown).toBeNull();
    expect(s.queue).toEqual([]);
  });
});
