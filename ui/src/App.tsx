// The page's top: the main frame, or the panel view when the page was opened with "?panel".
export function App({ panel }: { panel: boolean }) {
  if (panel) return <div class="p-4">Velmio</div>;
  return <div class="p-4">Velmio</div>;
}
