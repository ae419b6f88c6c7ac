// The axes of the Ask result's chart: the person's pick once they made one,
// else the result's own shape, started over by every new column list.
import { useEffect, useMemo, useState } from 'react';
import { autoAxis } from '../charts/build';
import type { QueryResult, ResultProfile } from '../charts/profile';

export interface ChartAxis {
  x: string | null;
  y: string[];
}

export function useChartAxis(result: QueryResult | null, profile: ResultProfile | null, shownType: string) {
  const columnsKey = JSON.stringify(result?.columns ?? []);
  const firstAxis = (): ChartAxis => {
    const cols = result?.columns ?? [];
    const x = profile?.primaryDimension && cols.includes(profile.primaryDimension) ? profile.primaryDimension : (cols[0] ?? null);
    return { x, y: [] as string[] };
  };
  const [axis, setAxisState] = useState<ChartAxis>(firstAxis);
  // Until the person picks axes, the result's own shape chooses them: both
  // dimensions kept, unlike measures on their own axis.
  const [picked, setPicked] = useState(false);
  const setAxis = (next: ChartAxis) => {
    setAxisState(next);
    setPicked(true);
  };
  // A new column list starts the axes over.
  useEffect(() => {
    setAxisState(firstAxis());
    setPicked(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [columnsKey]);
  const auto = useMemo(() => (picked ? null : autoAxis(result, profile, shownType)), [picked, result, profile, shownType]);
  return { axis, setAxis, auto };
}
