// One dashboard tile: its header is the grid's drag handle; the body is the
// chart, a loading placeholder or the widget's error.
import { memo } from 'react';
import { Alert, Box, Button, Chip, IconButton, Paper, Skeleton, Stack, Tooltip, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { ResultChart } from '../charts';
import { profileResult } from '../charts/profile';
import type { ThemeMode } from '../charts/palettes';
import { cardShadow, sameLayout } from './canvasLogic';
import { StoredName } from '../components/StoredName';
import { revealBidiControls } from '../lib/storedName';
import type { LayoutSettings, Widget } from './document';

export const DRAG_HANDLE_CLASS = 'korvu-widget-drag';

export interface WidgetCardProps {
  widget: Widget;
  layout: LayoutSettings;
  mode: ThemeMode;
  palette: string;
  showDetails: boolean;
  drillPath: Array<{ dimension: string; value: string }>;
  onEdit(): void;
  onExplain(): void;
  onLineage(): void;
  onDelete(): void;
  onDrill(dimension: string, value: string): void;
  onUnwind(level: number): void;
}

const sameDrill = (a: WidgetCardProps['drillPath'], b: WidgetCardProps['drillPath']) =>
  a === b || (a.length === b.length && a.every((step, i) => step.dimension === b[i].dimension && step.value === b[i].value));

/**
 * A card draws again only when what it shows changed: its widget, the
 * canvas's look or its drill path. While a dashboard runs, each widget's
 * answer replaces one widget of the list, and redrawing every card (and its
 * chart) for each answer kept the page too busy to send the next requests.
 * The layout counts by its numbers: loading a saved dashboard brings its own
 * copy of settings equal to those in view, and the cards already on the
 * canvas must not all draw again for it. The handlers are left out of the
 * comparison: the canvas passes ones that read its latest state.
 */
const sameCard = (a: WidgetCardProps, b: WidgetCardProps) =>
  a.widget === b.widget && sameLayout(a.layout, b.layout) && a.mode === b.mode && a.palette === b.palette && a.showDetails === b.showDetails && sameDrill(a.drillPath, b.drillPath);

export const WidgetCard = memo(WidgetCardView, sameCard);

function WidgetCardView(props: WidgetCardProps) {
  const { widget: w, layout, mode } = props;
  const compact = layout.headerDensity === 'compact';
  return (
    <Paper
      id={`widget-${w.id}`}
      data-testid={`widget-${w.id}`}
      data-widget-title={w.title}
      data-failed={w.error ? 'true' : 'false'}
      variant="outlined"
      sx={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        p: compact ? 1 : 1.5,
        borderRadius: `${layout.cardRadius}px`,
        borderColor: w.error ? 'error.main' : 'divider',
        borderWidth: w.error ? 2 : 1,
        boxShadow: cardShadow(layout.shadowIntensity, mode),
        transition: 'transform 120ms ease',
        '&:hover': { transform: 'translateY(-2px)' },
        overflow: 'hidden',
        minWidth: 0,
      }}
    >
      <CardHeader {...props} />
      {props.showDetails && <WidgetDetails widget={w} />}
      {props.drillPath.length > 0 && <DrillPath drillPath={props.drillPath} onUnwind={props.onUnwind} />}
      <CardBody {...props} />
    </Paper>
  );
}

/** The tile's title row, which is also the grid's drag handle. */
function CardHeader(props: WidgetCardProps) {
  const { widget: w } = props;
  const compact = props.layout.headerDensity === 'compact';
  return (
    <Stack
      direction="row"
      spacing={1}
      className={DRAG_HANDLE_CLASS}
      sx={{ alignItems: 'center', minHeight: compact ? 32 : 40, cursor: 'move', mb: 1, minWidth: 0 }}
    >
      <Chip size="small" label={w.chartType} />
      {w.question_spec && <Chip size="small" variant="outlined" label="Question" />}
      <Tooltip title={revealBidiControls(w.title)}>
        <Typography component="div" variant="subtitle2" sx={{ flex: 1, minWidth: 0 }} data-testid="widget-title">
          <StoredName text={w.title} title={null} />
        </Typography>
      </Tooltip>
      <Button size="small" onClick={props.onEdit}>
        Edit
      </Button>
      <Button size="small" onClick={props.onExplain}>
        Explain
      </Button>
      <Button size="small" onClick={props.onLineage}>
        Lineage
      </Button>
      <Tooltip title="Delete widget">
        <IconButton size="small" aria-label="Delete widget" onClick={props.onDelete}>
          <Trash2 size={16} />
        </IconButton>
      </Tooltip>
    </Stack>
  );
}

function WidgetDetails({ widget: w }: { widget: Widget }) {
  return (
    <Box sx={{ mb: 1 }} data-testid="widget-details">
      {(w.siblingLinks?.length ?? 0) > 0 && (
        <Typography variant="caption" sx={{ display: 'block' }} noWrap>
          Links: {w.siblingLinks!.join(' · ')}
        </Typography>
      )}
      {w.lineageId && (
        <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }} noWrap>
          Lineage: {w.lineageId}
        </Typography>
      )}
      {w.story && (
        <>
          <Typography variant="caption" sx={{ display: 'block' }} noWrap>
            {w.story.whatItRepresents}
          </Typography>
          <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }} noWrap>
            {w.story.axes}
          </Typography>
          {w.story.soWhat && (
            <Typography variant="caption" sx={{ display: 'block' }} noWrap>
              {w.story.soWhat}
            </Typography>
          )}
        </>
      )}
    </Box>
  );
}

function DrillPath(props: Pick<WidgetCardProps, 'drillPath' | 'onUnwind'>) {
  return (
    <Stack direction="row" spacing={0.5} sx={{ alignItems: 'center', mb: 1, flexWrap: 'wrap' }} data-testid="drill-path">
      <Typography variant="caption">Drill:</Typography>
      {props.drillPath.map((d, i) => (
        <Box key={i} sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
          {i > 0 && <Typography variant="caption">›</Typography>}
          <Tooltip title="Unwind to this level">
            <Chip size="small" label={`${d.dimension} = ${d.value}`} onClick={() => props.onUnwind(i + 1)} />
          </Tooltip>
        </Box>
      ))}
      <Chip size="small" variant="outlined" label="Reset" onClick={() => props.onUnwind(0)} />
    </Stack>
  );
}

function CardBody(props: WidgetCardProps) {
  const { widget: w, mode } = props;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      {w.loading ? (
        <Box data-testid="widget-loading">
          <Skeleton variant="rounded" height={24} sx={{ mb: 1 }} />
          <Skeleton variant="rounded" height={24} sx={{ mb: 1, width: '80%' }} />
          <Skeleton variant="rounded" height={24} sx={{ mb: 1, width: '60%' }} />
          <Typography variant="body2" color="text.secondary">
            Running query via control plane…
          </Typography>
        </Box>
      ) : w.error ? (
        <Alert severity="error" data-testid="widget-error" sx={{ overflowWrap: 'anywhere' }}>
          {w.error}
        </Alert>
      ) : (
        <ResultChart
          result={w.queryResult ?? null}
          chartType={w.chartType}
          styleOverrides={w.styleOverrides}
          axis={w.axisSpec ? { x: w.axisSpec.x ?? undefined, y: w.axisSpec.y } : null}
          profile={profileResult(w.queryResult)}
          themeMode={mode}
          palette={props.palette}
          embedded
          height={280}
          map={w.geo?.geoJson ? { name: w.geo.mapName || 'custom', geoJson: w.geo.geoJson } : null}
          onDrillDown={props.onDrill}
        />
      )}
    </Box>
  );
}
