import { Box, Tooltip } from '@mui/material';

export const pulse = {
  '@keyframes korvuPulse': {
    '0%, 100%': { boxShadow: '0 0 0 0 currentColor', opacity: 1 },
    '50%': { boxShadow: '0 0 0 3px transparent', opacity: 0.55 },
  },
  animation: 'korvuPulse 1.4s ease-in-out infinite',
  '@media (prefers-reduced-motion: reduce)': { animation: 'none', outline: '2px solid currentColor' },
};

export function RunningJobsDot(props: { count: number }) {
  if (props.count <= 0) return null;
  return (
    <Tooltip title={`${props.count} ${props.count === 1 ? 'job' : 'jobs'} running`}>
      <Box
        sx={{
          position: 'fixed',
          bottom: 48,
          right: 16,
          width: 10,
          height: 10,
          borderRadius: '50%',
          bgcolor: 'primary.main',
          color: 'primary.main',
          zIndex: 1400,
          ...pulse,
        }}
      />
    </Tooltip>
  );
}
