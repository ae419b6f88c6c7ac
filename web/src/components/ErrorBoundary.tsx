import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

/** A rendering failure anywhere below replaces the page with a way out. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('ErrorBoundary caught an error', error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div role="alert" style={{ padding: 32, fontFamily: "'Inter', system-ui, sans-serif" }}>
        <h1 style={{ color: '#dc2626', fontSize: '1.5rem' }}>Something went wrong.</h1>
        <p>Korvudb encountered an unexpected error. Please restart or reload the app.</p>
        <pre style={{ whiteSpace: 'pre-wrap', padding: 12, background: 'rgba(148,163,184,0.15)', borderRadius: 6 }}>{String(this.state.error)}</pre>
        <button type="button" onClick={() => window.location.reload()}>
          Reload Application
        </button>
      </div>
    );
  }
}
