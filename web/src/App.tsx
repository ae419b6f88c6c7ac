import { useMemo } from 'react';
import { AppearanceProvider } from './shell/appearance/AppearanceProvider';
import { ShellDensityProvider } from './shell/appearance/DensityProvider';
import { AppShell } from './shell/AppShell';
import { CoreCheck } from './shell/CoreCheck';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { IdentityProvider } from './shell/identity/IdentityProvider';
import { SignInGate } from './shell/identity/SignInGate';
import { InspectorTelemetryProvider } from './shell/TelemetryProvider';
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
