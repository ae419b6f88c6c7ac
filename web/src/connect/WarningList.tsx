import { Alert, Box, type SxProps, type Theme } from '@mui/material';

/** Files the engine skipped while mounting a folder: the rest of the folder is usable. */
export function WarningList(props: { warnings: string[]; testId: string; sx?: SxProps<Theme> }) {
  const { warnings } = props;
  return (
    <Alert severity="warning" sx={props.sx ?? { my: 1 }} data-testid={props.testId}>
      {warnings.length === 1 ? 'One file could not be read:' : `${warnings.length} files could not be read:`}
      <Box component="ul" sx={{ m: 0, pl: 2.5, fontFamily: 'monospace', fontSize: 12 }}>
        {warnings.map((w, i) => (
          <li key={i}>{w}</li>
        ))}
      </Box>
    </Alert>
  );
}
