import { describe, expect, it } from 'vitest';
import { engineName, sinkText } from './engineNames';

describe('engine and sink names', () => {
  it.each<[string | null, string]>([
    ['local_datafusion', 'Files on this machine'],
    ['DATAFUSION_LAKEHOUSE', 'Files in cloud storage'],
    ['postgresql', 'PostgreSQL'],
    ['some_new_engine', 'some new engine'],
    ['', 'none'],
    [null, 'none'],
  ])('engine %j reads %s', (kind, want) => expect(engineName(kind)).toBe(want));

  it.each<[string | null, string]>([
    ['local_datafusion://orders', 'orders (on this machine)'],
    ['s3://lake/curated/orders', 's3://lake/curated/orders'],
    ['/data/orders.parquet', '/data/orders.parquet'],
    ['  ', 'not set'],
    [null, 'not set'],
  ])('sink %j reads %s', (uri, want) => expect(sinkText(uri)).toBe(want));
});
