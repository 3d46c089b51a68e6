// A conversation's tags as pills, and the coloured dot that stands for a tag in the sidebar.
import type { ThreadTag } from "../generated/records";
import { formatAmount } from "./amount";
import { useTags } from "./context";

/** A small dot in the tag's colour; it only repeats what the text beside it says. */
export function TagDot({ colour }: { colour: string }) {
  return <span class="tag-dot" data-colour={colour} aria-hidden="true" />;
}

/** One pill per place whose tag is known; a tag deleted since the row was read draws nothing. */
export function TagPills({ tags }: { tags: readonly ThreadTag[] }) {
  const all = useTags();
  return (
    <>
      {tags.map((place) => {
        const tag = all.find((t) => t.id === place.tag_id);
        if (!tag) return null;
        const amount = place.amount;
        return (
          <span key={place.tag_id} class="tag-pill" data-colour={tag.colour}>
            {tag.name}
            {amount !== undefined && amount !== null && (
              <>
                {" "}
                <span class="tag-amount">{formatAmount(amount)}</span>
              </>
            )}
          </span>
        );
      })}
    </>
  );
}
