import { CalendarDays, Clock } from "lucide-preact";
import { MenuItem, MenuKey, MenuSep } from "../components/menus";
import { translate } from "../i18n";
import { laterChoices } from "./choices";

/** The later choices as menu items, computed as the menu opens, then "Pick a date and time". */
export function LaterChoiceItems({ close, pick, other }: { close: () => void; pick: (at: number) => void; other: () => void }) {
  return (
    <>
      {laterChoices().map((choice) => (
        <MenuItem
          key={choice.label}
          icon={Clock}
          label={choice.label}
          trailing={<MenuKey>{choice.hint}</MenuKey>}
          action={() => {
            close();
            pick(choice.at);
          }}
        />
      ))}
      <MenuSep />
      <MenuItem
        icon={CalendarDays}
        label={translate("Pick a date and time")}
        action={() => {
          close();
          other();
        }}
      />
    </>
  );
}
