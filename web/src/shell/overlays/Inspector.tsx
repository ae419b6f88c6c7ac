import { Box, Button, Chip, Drawer, IconButton, Tooltip, Typography } from '@mui/material';
import { shortcutText } from '../../lib/keys';
import CloseOutlined from '@mui/icons-material/CloseOutlined';
import { useInspectorTelemetry } from '../../lib/TelemetryProvider';
import { clockText, groundednessText, turnChipLabel } from '../../lib/telemetry';

const Heading = (props: { children: string }) => (
  <Typography variant="overline" component="h3" sx={{ display: 'block', mt: 2, mb: 0.5, color: 'text.secondary', fontSize: 11 }}>
    {props.children}
  </Typography>
);

export function Inspector(props: { open: boolean; onClose(): void; costLine: string }) {
  const t = useInspectorTelemetry();
  const trace = [...t.filteredTrace].reverse();
  const commands = [...t.filteredCommands].reverse();
  const turns = [...t.turns].reverse();
  const grounded = groundednessText(t.trace);
  return (
    <Drawer anchor="right" open={props.open} onClose={props.onClose} slotProps={{ paper: { sx: { width: { xs: '100%', sm: 420 }, p: 2 } } }}>
      <Box data-testid="inspector" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="h2" component="h2" sx={{ flex: 1 }}>
          Inspector{t.replayTurnId !== null ? ' · replay' : ''}
        </Typography>
        <Tooltip title="Clear log">
          <Button size="small" onClick={t.clear}>
            Clear
          </Button>
        </Tooltip>
        <Tooltip title={`Close (${shortcutText('I')})`}>
          <IconButton size="small" aria-label="Close inspector" onClick={props.onClose}>
            <CloseOutlined fontSize="small" />
          </IconButton>
        </Tooltip>
      </Box>
      {turns.length > 0 && <ReplayChips turns={turns} />}
      <Heading>COST</Heading>
      <Typography variant="body2">{props.costLine}</Typography>
      {grounded && (
        <>
          <Heading>GROUNDEDNESS (HEURISTIC)</Heading>
          <Typography variant="body2">{grounded} — schema-anchored execution for this turn.</Typography>
        </>
      )}
      <Heading>TRACE / SPANS</Heading>
      {trace.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          {t.replayTurnId !== null ? 'No trace rows for this turn.' : 'No trace entries yet. Mount data, run SQL, or build context to populate.'}
        </Typography>
      ) : (
        trace.map((e) => (
          <TraceRow key={e.id} e={e} />
        ))
      )}
      <Heading>RAW COMMAND LOG</Heading>
      {commands.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          No core commands recorded for this filter.
        </Typography>
      ) : (
        commands.map((c) => (
          <Box key={c.id} data-testid="command-entry" sx={{ py: 0.5, borderBottom: 1, borderColor: 'divider' }}>
            <Typography
              variant="body2"
              sx={{ fontFamily: 'monospace', color: c.ok === true ? 'success.main' : c.ok === false ? 'error.main' : 'text.primary' }}
            >
              {c.command}
            </Typography>
            <Typography variant="caption" sx={{ color: 'text.secondary' }}>
              {clockText(c.at)} · {c.summary}
              {c.turnId ? ` · ${c.turnId.slice(-8)}` : ''}
            </Typography>
          </Box>
        ))
      )}
    </Drawer>
  );
}


function TraceRow({ e }: { e: ReturnType<typeof useInspectorTelemetry>['trace'][number] }) {
  return (
    <Box data-testid="trace-entry" sx={{ py: 0.75, borderBottom: 1, borderColor: 'divider' }}>
      <Box sx={{ display: 'flex', gap: 0.5, alignItems: 'center' }}>
        {e.spanKind && <Chip size="small" label={e.spanKind} />}
        {e.turnId && <Typography variant="caption">{e.turnId.slice(-10)}</Typography>}
      </Box>
      <Typography variant="body2" sx={{ color: e.level === 'error' ? 'error.main' : e.level === 'warn' ? 'warning.main' : 'text.primary' }}>
        [{clockText(e.at)}] {e.message}
      </Typography>
      {e.toolName && <Typography variant="caption" component="div">tool: {e.toolName}</Typography>}
      {e.toolInputPreview && <Typography variant="caption" component="div">in: {e.toolInputPreview}</Typography>}
      {e.toolOutputPreview && <Typography variant="caption" component="div">out: {e.toolOutputPreview}</Typography>}
      {e.detail && (
        <Box component="pre" sx={{ m: 0, mt: 0.5, p: 1, maxHeight: 120, overflow: 'auto', fontSize: 11, bgcolor: 'action.hover', borderRadius: 1, whiteSpace: 'pre-wrap' }}>
          {e.detail}
        </Box>
      )}
    </Box>
  );
}


// Ask turns to replay the trace of, newest first, and All.
function ReplayChips({ turns }: { turns: ReturnType<typeof useInspectorTelemetry>['turns'] }) {
  const t = useInspectorTelemetry();
  return (
    <>
      <Heading>REPLAY (ASK TURNS)</Heading>
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
        <Chip size="small" label="All" color={t.replayTurnId === null ? 'primary' : 'default'} onClick={() => t.setReplayTurn(null)} />
        {turns.map((turn) => (
          <Tooltip key={turn.turnId} title={turn.label}>
            <Chip
              size="small"
              label={turnChipLabel(turn.label)}
              color={t.replayTurnId === turn.turnId ? 'primary' : 'default'}
              onClick={() => t.setReplayTurn(turn.turnId)}
            />
          </Tooltip>
        ))}
      </Box>
    </>
  );
}
