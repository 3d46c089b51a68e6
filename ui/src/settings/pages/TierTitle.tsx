// A section title of Settings › AI with its price tag: the name, then a small pill ("Free",
// "Your plan", "Pay per use"); a free tier's pill has a colour of its own.
export function TierTitle({ name, tag, free = false }: { name: string; tag: string; free?: boolean }) {
  return (
    <span class="tier-title">
      {name}
      <span class={`pill${free ? " pill-free" : ""}`}>{tag}</span>
    </span>
  );
}
