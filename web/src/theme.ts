import { createTheme } from '@mui/material';

export const theme = createTheme({
  colorSchemes: { light: true, dark: true },
  typography: {
    fontFamily: '"Inter", system-ui, -apple-system, "Segoe UI", Roboto, sans-serif',
    button: { textTransform: 'none' },
  },
  shape: { borderRadius: 8 },
});
