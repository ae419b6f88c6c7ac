// The chart palette groups as the entries of a select field.
import { ListSubheader, MenuItem } from '@mui/material';
import { CHART_PALETTE_GROUPS } from '../lib/appearance/presets';

export function paletteMenuItems() {
  return CHART_PALETTE_GROUPS.flatMap((g) => [
    <ListSubheader key={`group-${g.title}`}>{g.title}</ListSubheader>,
    ...g.palettes.map((p) => (
      <MenuItem key={p.key} value={p.key}>
        {p.label}
      </MenuItem>
    )),
  ]);
}
