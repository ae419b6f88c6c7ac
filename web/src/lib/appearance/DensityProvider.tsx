import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { readStored, STORAGE_KEYS, writeStored } from '../storage';
import { parseDensity, type Density } from './presets';

export interface ShellDensity {
  density: Density;
  setDensity(d: Density): void;
  toggleDensity(): void;
}

const DensityContext = createContext<ShellDensity | null>(null);

export function useShellDensity(): ShellDensity {
  const v = useContext(DensityContext);
  if (!v) throw new Error('useShellDensity must be used within ShellDensityProvider');
  return v;
}

export function ShellDensityProvider(props: { children: ReactNode }) {
  const [density, setDensity] = useState<Density>(() => parseDensity(readStored(STORAGE_KEYS.density)));
  useEffect(() => writeStored(STORAGE_KEYS.density, density), [density]);
  const toggleDensity = useCallback(() => setDensity((d) => (d === 'compact' ? 'comfortable' : 'compact')), []);
  const value = useMemo(() => ({ density, setDensity, toggleDensity }), [density, toggleDensity]);
  return <DensityContext.Provider value={value}>{props.children}</DensityContext.Provider>;
}
