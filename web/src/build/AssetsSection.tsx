// The published-asset gallery: format chips, a search box and one card per asset.
import { useState } from 'react';
import { Box, Button, Card, CardActionArea, CardContent, Chip, TextField, Typography } from '@mui/material';
import { shortDate } from '../lib/dates';
import { assetFormat, assetMatches, assetTitle, formatFilters, isOpenTable, shortSink, type PublishedAsset } from './buildLogic';

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' };

export function AssetsSection(props: {
  assets: PublishedAsset[];
  loading: boolean;
  onPeek(a: PublishedAsset): void;
  onPublish(a: PublishedAsset): void;
  onSnapshots(a: PublishedAsset): void;
}) {
  const [format, setFormat] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  if (props.assets.length === 0) {
    if (props.loading) return null;
    return (
      <Box sx={{ py: 4, textAlign: 'center' }} data-testid="assets-empty">
        <Typography variant="subtitle1">No published assets yet</Typography>
        <Typography variant="body2" color="text.secondary">
          Promote a curated dataset from Model → Catalog, or land a table in Wrangle, and it'll appear here.
        </Typography>
      </Box>
    );
  }
  const shown = props.assets.filter((a) => assetMatches(a, format, search));
  return (
    <Box sx={{ display: 'grid', gap: 1.5 }}>
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>
        <Chip label="All formats" color={format === null ? 'primary' : 'default'} onClick={() => setFormat(null)} />
        {formatFilters(props.assets).map((f) => (
          <Chip key={f} label={f} color={format === f ? 'primary' : 'default'} onClick={() => setFormat(f)} />
        ))}
        <Box sx={{ flex: 1 }} />
        <TextField size="small" placeholder="Search assets…" value={search} onChange={(e) => setSearch(e.target.value)} slotProps={{ htmlInput: { 'aria-label': 'Search assets' } }} />
      </Box>
      {shown.length === 0 ? (
        <Box sx={{ py: 3, textAlign: 'center' }}>
          <Typography variant="subtitle1">No assets match the filter</Typography>
          <Typography variant="body2" color="text.secondary">
            Switch to "All formats" or clear the search.
          </Typography>
        </Box>
      ) : (
        <Box
          sx={{
            display: 'grid',
            gap: 1.5,
            gridTemplateColumns: { xs: '1fr', sm: 'repeat(2, minmax(0, 1fr))', lg: 'repeat(3, minmax(0, 1fr))', xl: 'repeat(4, minmax(0, 1fr))' },
          }}
        >
          {shown.map((a) => (
            <AssetCard key={a.asset_id} asset={a} onPeek={props.onPeek} onPublish={props.onPublish} onSnapshots={props.onSnapshots} />
          ))}
        </Box>
      )}
    </Box>
  );
}

function AssetCard(props: { asset: PublishedAsset; onPeek(a: PublishedAsset): void; onPublish(a: PublishedAsset): void; onSnapshots(a: PublishedAsset): void }) {
  const a = props.asset;
  return (
    <Card variant="outlined" data-testid={`asset-${a.asset_id}`}>
      <CardActionArea onClick={() => props.onPeek(a)} component="div">
        <CardContent sx={{ display: 'grid', gap: 0.75 }}>
          <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
            <Typography variant="subtitle2" noWrap sx={{ flex: 1 }}>
              {assetTitle(a)}
            </Typography>
            <Chip size="small" label={assetFormat(a).toUpperCase()} color={isOpenTable(a) ? 'primary' : 'default'} />
          </Box>
          <Typography variant="caption" color="text.secondary" noWrap>
            {a.dataset_id}
          </Typography>
          <Typography variant="caption" sx={MONO} noWrap>
            {shortSink(a.sink_uri)}
          </Typography>
          <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
            <Chip size="small" variant="outlined" label={`Version v${a.version}`} />
            {a.schema_hash && <Chip size="small" variant="outlined" label={`Schema ${a.schema_hash.slice(0, 7)}`} />}
            {a.partition_spec_json && <Chip size="small" variant="outlined" label="Partitioned yes" />}
          </Box>
          <Typography variant="caption" color="text.secondary">
            Updated {shortDate(a.updated_at)}
          </Typography>
        </CardContent>
      </CardActionArea>
      <Box sx={{ display: 'flex', gap: 0.5, px: 1, pb: 1 }}>
        <Button size="small" onClick={() => props.onSnapshots(a)}>
          Snapshots
        </Button>
        <Button size="small" onClick={() => props.onPeek(a)}>
          Peek
        </Button>
        <Button size="small" onClick={() => props.onPublish(a)}>
          Publish
        </Button>
      </Box>
    </Card>
  );
}
