import { Box } from '@mui/material';
import { Cloud, Database, Folder, Globe, Server, Snowflake, Warehouse } from 'lucide-react';
import { providerMark } from './sourcesLogic';

const GLYPHS: Record<string, typeof Cloud> = {
  AWS: Cloud,
  'Google Cloud': Cloud,
  Azure: Cloud,
  'Amazon Redshift': Warehouse,
  BigQuery: Warehouse,
  Snowflake: Snowflake,
  Databricks: Warehouse,
  'REST API': Globe,
  'Local files': Folder,
  Trino: Server,
};

/** A small square tile per provider; its accessible name is the vendor's. */
export function ProviderMark(props: { provider: string; size?: number }) {
  const size = props.size ?? 28;
  const mark = providerMark(props.provider);
  const Glyph = GLYPHS[mark.vendor] ?? Database;
  return (
    <Box
      role="img"
      aria-label={mark.vendor}
      data-provider-mark={mark.vendor}
      sx={{
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: size >= 24 ? 1.5 : 0.75,
        bgcolor: mark.colour,
        color: '#fff',
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <Glyph size={Math.round(size * 0.6)} strokeWidth={2} aria-hidden />
    </Box>
  );
}
