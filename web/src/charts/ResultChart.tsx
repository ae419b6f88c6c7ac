import { useEffect, useRef } from 'react';
import * as echarts from 'echarts/core';
import { BarChart, LineChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TooltipComponent } from 'echarts/components';
import { SVGRenderer } from 'echarts/renderers';

echarts.use([BarChart, LineChart, GridComponent, LegendComponent, TooltipComponent, SVGRenderer]);

export interface QueryResult {
  columns: string[];
  rows: unknown[][];
  row_count: number;
}

export interface ResultChartProps {
  result: QueryResult;
  chartType?: string;
  height?: number;
}

export function ResultChart({ result, chartType = 'bar', height = 250 }: ResultChartProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || result.columns.length === 0) return;
    const chart = echarts.init(el, undefined, { renderer: 'svg' });
    const x = result.rows.map((r) => String(r[0] ?? ''));
    const series = result.columns.slice(1).map((name, i) => ({
      name,
      type: chartType.includes('line') ? 'line' : 'bar',
      data: result.rows.map((r) => Number(r[i + 1])),
    }));
    chart.setOption({ xAxis: { type: 'category', data: x }, yAxis: { type: 'value' }, series } as never, true);
    return () => chart.dispose();
  }, [result, chartType]);
  return <div data-testid="result-chart" ref={ref} style={{ width: '100%', height, minHeight: height }} />;
}
