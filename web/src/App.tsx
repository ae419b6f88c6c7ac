export function App() {
  return <h1>Korvudb</h1>;
}
