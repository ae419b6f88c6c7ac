import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Store, useStore } from './store';

describe('Store', () => {
  it.each([
    ['a new number', 1, 2, 1],
    ['the same number', 1, 1, 0],
    ['NaN again', NaN, NaN, 0],
    ['a copy of an object', { a: 1 }, { a: 1 }, 1],
  ])('setting %s notifies %i time(s)', (_, first, next, calls) => {
    const store = new Store<unknown>(first);
    let seen = 0;
    store.subscribe(() => seen++);
    store.setState(next);
    expect(seen).toBe(calls);
    expect(store.getState()).toBe(calls ? next : first);
  });

  it('a listener taken off during a round still hears that round, and no later one', () => {
    const store = new Store(0);
    const seen: string[] = [];
    let offB = () => {};
    const offA = store.subscribe(() => {
      seen.push('a');
      offB();
    });
    offB = store.subscribe(() => seen.push('b'));
    store.setState(1);
    store.setState(2);
    offA();
    store.setState(3);
    expect(seen).toEqual(['a', 'b', 'a']);
  });

  it('useStore renders the current value, also on the server', () => {
    const store = new Store('first');
    store.setState('second');
    const View = () => createElement('span', null, useStore(store));
    expect(renderToString(createElement(View))).toBe('<span>second</span>');
  });
});
