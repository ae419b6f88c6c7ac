// The selected node: what it is, why the evidence kept it, its pin and its attributes.
import { Box, Button, Chip, Divider, Typography } from '@mui/material';
import { attributeRows, kindInfo, reasonLabel, type LensNode } from './graphModel';

export function NodeInspector(props: {
  node: LensNode | null;
  showReasons: boolean;
  /** Offered for tables of a graph that pins. */
  pinned?: boolean;
  onTogglePin?: () => void;
}) {
  const { node } = props;
  if (!node) {
    return (
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        Select a node to inspect its metadata.
      </Typography>
    );
  }
  const kind = kindInfo(node.ref.kind);
  const rows = attributeRows(node.attributes);
  return (
    <Box data-testid="node-inspector" sx={{ display: 'flex', flexDirection: 'column', gap: 1, minWidth: 0 }}>
      <Typography variant="overline" sx={{ color: kind.color, lineHeight: 1.5 }}>
        {kind.label}
      </Typography>
      <Typography variant="subtitle1" sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>
        {node.label}
      </Typography>
      <Typography variant="caption" sx={{ color: 'text.secondary', fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
        {node.ref.id}
      </Typography>
      {props.showReasons && (
        <>
          <Typography variant="subtitle2">Why it&apos;s here</Typography>
          <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
            {node.reasons.map((r, i) => (
              <Chip key={i} size="small" variant="outlined" label={reasonLabel(r)} />
            ))}
          </Box>
        </>
      )}
      {node.ref.kind === 'table' && props.onTogglePin && (
        <Box>
          <Button size="small" variant={props.pinned ? 'contained' : 'outlined'} onClick={props.onTogglePin}>
            {props.pinned ? 'Pinned' : 'Pin for next draft'}
          </Button>
          <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary', mt: 0.5 }}>
            Pinned tables always survive schema pruning.
          </Typography>
        </Box>
      )}
      <Divider />
      <Typography variant="subtitle2">Attributes</Typography>
      {rows.length === 0 ? (
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          No attributes.
        </Typography>
      ) : (
        rows.map(([k, v]) => (
          <Box key={k} sx={{ minWidth: 0 }}>
            <Typography variant="caption" sx={{ color: 'text.secondary' }}>
              {k}
            </Typography>
            <Box component="pre" sx={{ m: 0, fontSize: '0.75rem', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontFamily: 'monospace' }}>
              {v}
            </Box>
          </Box>
        ))
      )}
    </Box>
  );
}
