// A month of pipeline schedules: which days each cron fires on, and how many
// runs each day saw.
import { useMemo, useState } from 'react';
import { Box, Button, Chip, IconButton, Tooltip, Typography } from '@mui/material';
import ChevronLeftOutlined from '@mui/icons-material/ChevronLeftOutlined';
import ChevronRightOutlined from '@mui/icons-material/ChevronRightOutlined';
import { cronDescription, dayKey, firesOn, monthCells, parseCron, type PipelineSchedule } from './cron';
import { runsPerDay, type PipelineRun } from './buildLogic';
import { nextRun, nextRunText } from './schedulerTick';
import { StoredName } from '../components/StoredName';
import { useStore } from '../lib/store';
import { schedulerClock } from '../lib/schedulerClock';

const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export function ScheduleCalendar(props: {
  schedules: PipelineSchedule[];
  runs: PipelineRun[];
  onTick(): void;
  onRunNow(pipelineId: string): void;
}) {
  const today = new Date();
  const [month, setMonth] = useState({ y: today.getFullYear(), m: today.getMonth() });
  const parsed = useMemo(() => props.schedules.map((s) => ({ s, cron: parseCron(s.cron) })), [props.schedules]);
  const runs = useMemo(() => runsPerDay(props.runs), [props.runs]);
  const cells = monthCells(month.y, month.m);
  const shift = (d: number) => setMonth(({ y, m }) => ({ y: m + d < 0 ? y - 1 : m + d > 11 ? y + 1 : y, m: (m + d + 12) % 12 }));
  const title = new Date(month.y, month.m, 1).toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
  const todayKey = dayKey(today);
  const { nextTickAt } = useStore(schedulerClock);

  if (props.schedules.length === 0) {
    return (
      <Box sx={{ py: 4, textAlign: 'center' }}>
        <Typography variant="subtitle1">No pipeline schedules configured</Typography>
        <Typography variant="body2" color="text.secondary">
          Add a cron to any pipeline's spec (Wrangle stage) to see it fire here.
        </Typography>
      </Box>
    );
  }
  return (
    <Box data-testid="schedule-calendar">
      <MonthBar title={title} onShift={shift} onToday={() => setMonth({ y: today.getFullYear(), m: today.getMonth() })} onTick={props.onTick} />
      {/* The frame's tick starts each schedule; here is when, by the same stored rows and runs. */}
      <NextRuns schedules={props.schedules} runs={props.runs} nextTickAt={nextTickAt} />
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(7, minmax(0, 1fr))', gap: 0.5 }}>
        {WEEKDAYS.map((d) => (
          <Typography key={d} variant="caption" color="text.secondary" sx={{ textAlign: 'center' }}>
            {d}
          </Typography>
        ))}
        {cells.map((day, i) => {
          if (!day) return <Box key={`blank-${i}`} />;
          const key = dayKey(day);
          const firing = parsed.filter((p) => firesOn(p.cron, day)).map((p) => p.s);
          return <DayCell key={key} day={day} today={key === todayKey} runs={runs.get(key) ?? 0} firing={firing} onRunNow={props.onRunNow} />;
        })}
      </Box>
    </Box>
  );
}

function MonthBar(props: { title: string; onShift(d: number): void; onToday(): void; onTick(): void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1.5 }}>
      <IconButton size="small" aria-label="Previous month" onClick={() => props.onShift(-1)}>
        <ChevronLeftOutlined fontSize="small" />
      </IconButton>
      <Typography variant="subtitle1" sx={{ minWidth: 150, textAlign: 'center' }}>
        {props.title}
      </Typography>
      <IconButton size="small" aria-label="Next month" onClick={() => props.onShift(1)}>
        <ChevronRightOutlined fontSize="small" />
      </IconButton>
      <Button size="small" onClick={props.onToday}>
        Today
      </Button>
      <Box sx={{ flex: 1 }} />
      <Button size="small" variant="outlined" onClick={props.onTick}>
        Tick scheduler
      </Button>
    </Box>
  );
}

function NextRuns(props: { schedules: PipelineSchedule[]; runs: PipelineRun[]; nextTickAt: number | null }) {
  const { nextTickAt } = props;
  return (
    <Box data-testid="next-runs" sx={{ display: 'flex', flexDirection: 'column', gap: 0.25, mb: 1.5 }}>
      {props.schedules.map((s) => {
        const next = nextTickAt === null ? null : nextRun(s, props.runs, nextTickAt);
        return (
          <Typography
            key={`${s.pipelineId}:${s.cron}`}
            variant="caption"
            color="text.secondary"
            data-pipeline={s.pipelineId}
            data-at={next?.kind === 'at' ? new Date(next.at).toISOString() : undefined}
            sx={{ display: 'flex', gap: 0.5, minWidth: 0 }}
          >
            <StoredName text={s.name} sx={{ fontWeight: 600, flex: '0 1 auto' }} />
            <span style={{ flexShrink: 0 }}>
              · {cronDescription(s.cron)} · {next ? nextRunText(next, (at) => new Date(at).toLocaleString()) : ''}
            </span>
          </Typography>
        );
      })}
    </Box>
  );
}

function DayCell(props: { day: Date; today: boolean; runs: number; firing: PipelineSchedule[]; onRunNow(pipelineId: string): void }) {
  const { day, firing } = props;
  const key = dayKey(day);
  const n = props.runs;
  return (
    <Box
      data-testid={`cal-day-${key}`}
      sx={{
        minHeight: 96,
        minWidth: 0,
        p: 0.75,
        border: 1,
        borderColor: props.today ? 'primary.main' : 'divider',
        borderWidth: props.today ? 2 : 1,
        borderRadius: 1,
        display: 'flex',
        flexDirection: 'column',
        gap: 0.5,
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
        <Typography variant="caption" sx={{ fontWeight: 600 }}>
          {day.getDate()}
        </Typography>
        {n > 0 && <Chip size="small" color="success" label={`${n}✓`} sx={{ height: 18 }} data-testid="cal-runs" />}
      </Box>
      {firing.slice(0, 3).map((s) => (
        <Tooltip key={s.pipelineId} title={`${s.name} · ${cronDescription(s.cron)}`}>
          <Chip
            size="small"
            variant="outlined"
            label={s.name}
            onClick={() => props.onRunNow(s.pipelineId)}
            sx={{ height: 20, maxWidth: '100%', justifyContent: 'flex-start' }}
          />
        </Tooltip>
      ))}
      {firing.length > 3 && (
        <Typography variant="caption" color="text.secondary">
          +{firing.length - 3} more
        </Typography>
      )}
    </Box>
  );
}
