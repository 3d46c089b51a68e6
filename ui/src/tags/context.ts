// The list of all tags, as the main frame loaded it last (`tagsList`). Outside a provider it is
// empty, so a pill of any tag is simply not drawn.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Tag } from "../generated/records";

export const TAG_COLOURS = ["gray", "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink"] as const;
export type TagColour = (typeof TAG_COLOURS)[number];

export const TagsContext = createContext<readonly Tag[]>([]);

export function useTags(): readonly Tag[] {
  return useContext(TagsContext);
}
