import { useMemo } from 'react';
import { AppearanceProvider } from './lib/appearance/AppearanceProvider';
import { ShellDensityProvider } from './lib/appearance/DensityProvider';
import { AppShell } from './shell/AppShell';
import { CoreCheck } from './shell/CoreCheck';
import { ErrorBoundary } from './components/ErrorBoundary';
import { IdentityProvider } from './lib/identity/IdentityProvider';
import { SignInGate } from './shell/identity/SignInGate';
import { InspectorTelemetryProvider } from './lib/TelemetryProvider';
import { ToastProvider } from './shell/ToastProvider';

function prefersDarkScheme(): boolean {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function App() {
  const prefersDark = useMemo(prefersDarkScheme, []);
  return (
    <ErrorBoundary>
      <ShellDensityProvider>
        <InspectorTelemetryProvider>
          <AppearanceProvider prefersDark={prefersDark}>
            <ToastProvider>
              <IdentityProvider>
                <SignInGate>
                  <AppShell />
                </SignInGate>
              </IdentityProvider>
              <CoreCheck />
            </ToastProvider>
          </AppearanceProvider>
        </InspectorTelemetryProvider>
      </ShellDensityProvider>
    </ErrorBoundary>
  );
}
