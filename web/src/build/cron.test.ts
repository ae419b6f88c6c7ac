import { describe, expect, it } from 'vitest';
import { cronDescription, firesOn, monthCells, parseCron, schedulesFromSpecs, schedulesJson } from './cron';

// December 2026: the 1st is a Tuesday; 2027-02-01 and 2027-03-01 are Mondays.
const days = (y: number, m: number) => monthCells(y, m).filter((d): d is Date => d !== null);
const firingDays = (expr: string, y: number, m: number) => days(y, m).filter((d) => firesOn(parseCron(expr), d)).map((d) => d.getDate());

describe('which days a schedule fires on', () => {
  it.each([
    ['every quarter hour of every sixth hour', '*/15 */6 * * *', 2026, 11, Array.from({ length: 31 }, (_, i) => i + 1)],
    ['weekdays only', '0 9 * * 1-5', 2026, 11, [1, 2, 3, 4, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 21, 22, 23, 24, 25, 28, 29, 30, 31]],
    ['the first only when it is a Monday: not in December', '0 9 1 * 1', 2026, 11, []],
    ['the first only when it is a Monday: February 2027', '0 9 1 * 1', 2027, 1, [1]],
    ['four fields never fire', '0 9 * *', 2026, 11, []],
    ['six fields never fire', '0 0 9 * * *', 2026, 11, []],
    ['a month list leaves other months out', '0 9 * 1,2 *', 2026, 11, []],
    ['a stepped range from its start', '0 0 1-10/3 * *', 2026, 11, [1, 4, 7, 10]],
    ['"a/n" runs to the field maximum', '0 0 20/5 * *', 2026, 11, [20, 25, 30]],
    ['values out of range are dropped, the rest kept', '0 0 0,31,32 * *', 2026, 11, [31]],
    ['an hour list left empty never fires', '0 24 * * *', 2026, 11, []],
    ['a minute list left empty never fires', '60 1 * * *', 2026, 11, []],
    ['a step of zero names nothing', '0 0 */0 * *', 2026, 11, []],
    ['Sunday is 0', '0 0 * * 0', 2026, 11, [6, 13, 20, 27]],
  ])('%s', (_name, expr, y, m, want) => {
    expect(firingDays(expr, y, m)).toEqual(want);
  });
});

describe('cron wording', () => {
  it.each([
    ['0 * * * *', 'Hourly'],
    ['0 0 * * *', 'Daily midnight'],
    ['0 7 * * *', 'Daily at 07:00'],
    ['0 18 * * *', 'Daily at 18:00'],
    ['0 9 * * 1-5', 'Weekly (dow 1-5)'],
    ['30 9 * * *', '30 9 * * *'],
    ['0 9 1 * 1', '0 9 1 * 1'],
    ['  0 9 * *  ', '0 9 * *'],
  ])('%s reads %s', (expr, want) => {
    expect(cronDescription(expr)).toBe(want);
  });
});

describe('schedules from stored specs', () => {
  it('takes only specs whose schedule names a cron, trimmed, with its text upstreams', () => {
    const specs = [
      { pipeline_id: 'a', name: 'A', spec_json: JSON.stringify({ schedule: { cron: ' 0 * * * * ', timezone: 'UTC', upstream_pipeline_ids: ['x', 3, 'y'] } }) },
      { pipeline_id: 'b', name: 'B', spec_json: JSON.stringify({ schedule: { cron: '   ' } }) },
      { pipeline_id: 'c', name: 'C', spec_json: '{not json' },
      { pipeline_id: 'd', name: 'D', spec_json: JSON.stringify({ schedule: ['0 * * * *'] }) },
      { pipeline_id: 'e', name: 'E', spec_json: JSON.stringify({ schedule: { cron: '* * * * *', timezone: 5 } }) },
    ];
    const got = schedulesFromSpecs(specs);
    expect(got).toEqual([
      { pipelineId: 'a', name: 'A', cron: '0 * * * *', timezone: 'UTC', upstreamPipelineIds: ['x', 'y'] },
      { pipelineId: 'e', name: 'E', cron: '* * * * *', upstreamPipelineIds: [] },
    ]);
    expect(JSON.parse(schedulesJson(got))).toEqual([
      { pipelineId: 'a', cron: '0 * * * *' },
      { pipelineId: 'e', cron: '* * * * *' },
    ]);
  });
});

describe('month cells', () => {
  it('leave one blank per weekday before the first', () => {
    const cells = monthCells(2026, 11);
    expect(cells.slice(0, 2)).toEqual([null, null]);
    expect(cells[2]?.getDate()).toBe(1);
    expect(cells.length).toBe(2 + 31);
  });
});
