// The calendar's reading of cron expressions: which days a schedule fires on.
// Only days matter here, so minutes and hours just have to name some value.

export interface CronFields {
  minutes: Set<number>;
  hours: Set<number>;
  daysOfMonth: Set<number>;
  months: Set<number>;
  daysOfWeek: Set<number>;
}

const RANGES: [number, number][] = [
  [0, 59],
  [0, 23],
  [1, 31],
  [1, 12],
  [0, 6],
];

const INT = /^\d+$/;

function fieldValues(text: string, min: number, max: number): Set<number> {
  const out = new Set<number>();
  for (const item of text.split(',')) {
    let from: number;
    let to: number;
    let step = 1;
    let body = item;
    const slash = item.indexOf('/');
    if (slash >= 0) {
      const n = item.slice(slash + 1);
      if (!INT.test(n) || Number(n) < 1) continue;
      step = Number(n);
      body = item.slice(0, slash);
    }
    if (body === '*') {
      from = min;
      to = max;
    } else if (/^\d+-\d+$/.test(body)) {
      const [a, b] = body.split('-').map(Number);
      from = a;
      to = b;
    } else if (INT.test(body)) {
      from = Number(body);
      // "{a}/{n}" runs on to the end of the field; a bare number is itself.
      to = slash >= 0 ? max : from;
    } else continue;
    for (let v = from; v <= to; v += step) if (v >= min && v <= max) out.add(v);
  }
  return out;
}

/** The five fields of an expression, or null when it does not have exactly five. */
export function parseCron(expr: string): CronFields | null {
  const parts = expr.trim().split(/\s+/);
  if (parts.length !== 5 || parts[0] === '') return null;
  const [minutes, hours, daysOfMonth, months, daysOfWeek] = parts.map((p, i) => fieldValues(p, RANGES[i][0], RANGES[i][1]));
  return { minutes, hours, daysOfMonth, months, daysOfWeek };
}

/**
 * Whether the schedule fires some time on the given local day. Day of month
 * and day of week must both match (no classic "either" rule), and no time
 * zone is applied.
 */
export function firesOn(cron: CronFields | null, day: Date): boolean {
  if (!cron || cron.minutes.size === 0 || cron.hours.size === 0) return false;
  return cron.daysOfWeek.has(day.getDay()) && cron.months.has(day.getMonth() + 1) && cron.daysOfMonth.has(day.getDate());
}

/** The calendar chip's wording of an expression. */
export function cronDescription(expr: string): string {
  const text = expr.trim();
  const f = text.split(/\s+/);
  if (f.length === 5) {
    const [min, hour, dom, month, dow] = f;
    if (text === '0 * * * *') return 'Hourly';
    if (text === '0 0 * * *') return 'Daily midnight';
    if (min === '0' && INT.test(hour) && dom === '*' && month === '*' && dow === '*') return `Daily at ${hour.padStart(2, '0')}:00`;
    if (dow !== '*' && dom === '*' && month === '*') return `Weekly (dow ${dow})`;
  }
  return text;
}

export interface PipelineSchedule {
  pipelineId: string;
  name: string;
  cron: string;
  timezone?: string;
  upstreamPipelineIds: string[];
}

export interface PipelineSpecRow {
  pipeline_id: string;
  name: string;
  spec_json: string;
}

/** One schedule per stored spec whose `schedule.cron` holds something. */
export function schedulesFromSpecs(specs: PipelineSpecRow[]): PipelineSchedule[] {
  const out: PipelineSchedule[] = [];
  for (const s of specs) {
    let spec: unknown;
    try {
      spec = JSON.parse(s.spec_json);
    } catch {
      continue;
    }
    const schedule = (spec as { schedule?: unknown } | null)?.schedule;
    if (!schedule || typeof schedule !== 'object' || Array.isArray(schedule)) continue;
    const { cron, timezone, upstream_pipeline_ids: upstream } = schedule as Record<string, unknown>;
    if (typeof cron !== 'string' || !cron.trim()) continue;
    out.push({
      pipelineId: s.pipeline_id,
      name: s.name,
      cron: cron.trim(),
      ...(typeof timezone === 'string' ? { timezone } : {}),
      upstreamPipelineIds: Array.isArray(upstream) ? upstream.filter((u): u is string => typeof u === 'string') : [],
    });
  }
  return out;
}

/** The tick's argument: each schedule's pipeline and expression. */
export function schedulesJson(schedules: PipelineSchedule[]): string {
  return JSON.stringify(schedules.map((s) => ({ pipelineId: s.pipelineId, cron: s.cron })));
}

/** The cells of a month, Sunday first: null for the blanks before the first day. */
export function monthCells(year: number, month: number): (Date | null)[] {
  const first = new Date(year, month, 1);
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (Date | null)[] = Array.from({ length: first.getDay() }, () => null);
  for (let d = 1; d <= days; d++) cells.push(new Date(year, month, d));
  return cells;
}

/** A local day as a key ("2026-12-19"). */
export function dayKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}
