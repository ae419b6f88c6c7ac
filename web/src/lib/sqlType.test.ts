import { describe, expect, it } from 'vitest';
import { columnTypeText, sqlTypeName } from './sqlType';

describe('SQL type words', () => {
  it.each([
    ['Utf8', 'VARCHAR'],
    ['Int64', 'BIGINT'],
    ['Int32', 'INTEGER'],
    ['Float64', 'DOUBLE'],
    ['Boolean', 'BOOLEAN'],
    ['Date32', 'DATE'],
    ['Time64(Microsecond)', 'TIME'],
    ['Timestamp(Microsecond, None)', 'TIMESTAMP'],
    ['Timestamp(Microsecond, Some("UTC"))', 'TIMESTAMP WITH TIME ZONE'],
    ['Decimal128(18, 3)', 'DECIMAL(18,3)'],
    ['Decimal128(38, 0)', 'DECIMAL(38,0)'],
    ['Dictionary(UInt8, Utf8)', 'VARCHAR'],
    ['List(Int64)', 'BIGINT[]'],
    ['List(Decimal128(10, 2))', 'DECIMAL(10,2)[]'],
    ['FixedSizeList(Float32, 3)', 'FLOAT[3]'],
    ['Map(Utf8, Int64)', 'MAP(VARCHAR, BIGINT)'],
    ['Struct(a Int64, b Utf8)', 'STRUCT'],
    ['Binary', 'BLOB'],
    // Words that are not Arrow forms are another engine's own and stay as they are.
    ['VARCHAR', 'VARCHAR'],
    ['character varying', 'character varying'],
  ])('%s reads %s', (arrow, sql) => expect(sqlTypeName(arrow)).toBe(sql));

  it('prefers the engine\'s own words when the core sends them', () => {
    expect(columnTypeText({ data_type: 'Utf8', raw_data_type: 'VARCHAR' })).toBe('VARCHAR');
    expect(columnTypeText({ data_type: 'Decimal128(18, 3)', raw_data_type: 'DECIMAL(18,3)' })).toBe('DECIMAL(18,3)');
    expect(columnTypeText({ data_type: 'Date32', raw_data_type: '' })).toBe('DATE');
    expect(columnTypeText({ data_type: 'Timestamp(Microsecond, None)' })).toBe('TIMESTAMP');
    // An engine with no words of its own repeats the Arrow form.
    expect(columnTypeText({ data_type: 'Int64', raw_data_type: 'Int64' })).toBe('BIGINT');
    expect(columnTypeText({ data_type: 'Struct(a Int64)', raw_data_type: 'STRUCT(a BIGINT)' })).toBe('STRUCT(a BIGINT)');
  });
});
