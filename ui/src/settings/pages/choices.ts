// The offered values of a bound control, written as [value, English label] pairs.
import { translate } from "../../i18n";
import type { Choice } from "../blocks";

export function choices(pairs: readonly (readonly [string, string])[]): Choice[] {
  return pairs.map(([value, label]) => ({ value, label: translate(label) }));
}
