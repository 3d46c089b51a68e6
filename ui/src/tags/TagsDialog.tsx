// The tags of one conversation: tick a tag to put it on, type its amount, make a tag or delete
// one. Every change goes to the engine at once; there is nothing to save at the end. Engine
// refusals stay in the dialog, which keeps what the user typed.
import { useRef, useState } from "preact/hooks";
import { Trash2 } from "lucide-preact";
import { ConfirmDialog, Dialog, IconButton, ProblemLine, Spinner } from "../components";
import type { Tag, ThreadTag } from "../generated/records";
import { translate } from "../i18n";
import { api, messageOf } from "../lib";
import { parseAmount } from "./amount";
import { TAG_COLOURS, type TagColour, useTags } from "./context";
import { TagDot } from "./TagPills";

export interface TaggedConversation {
  account_id: number;
  thread_id: string;
  tags: readonly ThreadTag[];
}

/** The swatch's name: each colour's own key, so the translation check sees every one. */
function colourLabel(colour: TagColour): string {
  const names: Record<TagColour, string> = {
    gray: translate("Gray"),
    red: translate("Red"),
    orange: translate("Orange"),
    yellow: translate("Yellow"),
    green: translate("Green"),
    teal: translate("Teal"),
    blue: translate("Blue"),
    purple: translate("Purple"),
    pink: translate("Pink"),
  };
  return names[colour];
}

const amountText = (amount: number | null | undefined) => (amount === null || amount === undefined ? "" : String(amount));

export function TagsDialog({
  conversation,
  close,
  changed,
}: {
  conversation: TaggedConversation;
  close: () => void;
  changed: () => void;
}) {
  const all = useTags();
  const [places, setPlaces] = useState<readonly ThreadTag[]>(conversation.tags);
  const [amounts, setAmounts] = useState<Record<number, string>>(() =>
    Object.fromEntries(conversation.tags.map((p) => [p.tag_id, amountText(p.amount)])),
  );
  // The amount text each tag was last sent with, so leaving a field unchanged sends nothing.
  const sent = useRef<Record<number, string>>({ ...amounts });
  const [name, setName] = useState("");
  const [colour, setColour] = useState<TagColour>("blue");
  const [problem, setProblem] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Tag | null>(null);
  const [adding, setAdding] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);

  const carries = (id: number) => places.some((p) => p.tag_id === id);

  const setTag = async (tagId: number, on: boolean, text: string) => {
    setProblem(null);
    const amount = parseAmount(text);
    if (amount === "not a number") {
      setProblem(translate("That amount isn't a number."));
      return;
    }
    sent.current[tagId] = text;
    try {
      const answer = await api.threadTag(conversation.account_id, conversation.thread_id, tagId, on, amount);
      setPlaces(answer);
      changed();
    } catch (e) {
      setProblem(messageOf(e));
    }
  };

  const add = async () => {
    if (name.trim() === "" || adding) return;
    setAdding(true);
    setProblem(null);
    try {
      const tag = await api.tagSave(null, name, colour);
      setName("");
      await setTag(tag.id, true, "");
    } catch (e) {
      setProblem(messageOf(e));
    } finally {
      setAdding(false);
    }
  };

  const remove = async (tag: Tag) => {
    setConfirming(null);
    setProblem(null);
    try {
      await api.tagDelete(tag.id);
      setPlaces((now) => now.filter((p) => p.tag_id !== tag.id));
      changed();
    } catch (e) {
      setProblem(messageOf(e));
    }
  };

  return (
    <Dialog
      label={translate("Tags")}
      title={translate("Tags")}
      subtitle={translate("Your own labels, with an amount if you like")}
      width="s"
      class="tags-dialog"
      close={close}
      initialFocus={nameField}
    >
      {all.length === 0 ? (
        <p class="tags-empty">{translate("No tags yet. Make one below, such as Paid or Waiting on client.")}</p>
      ) : (
        <ul class="tags-list">
          {all.map((tag) => {
            const on = carries(tag.id);
            const text = amounts[tag.id] ?? "";
            return (
              <li key={tag.id} class="tags-row">
                <label class="tags-check">
                  <input
                    type="checkbox"
                    checked={on}
                    onChange={(e) => {
                      // The box shows what the engine holds until its answer comes.
                      e.currentTarget.checked = on;
                      void setTag(tag.id, !on, text);
                    }}
                  />
                  <TagDot colour={tag.colour} />
                  <span class="tags-name">{tag.name}</span>
                </label>
                {on && (
                  <input
                    class="input tags-amount"
                    inputMode="decimal"
                    aria-label={translate("Amount for {0}", { 0: tag.name })}
                    placeholder={translate("Amount")}
                    value={text}
                    onInput={(e) => {
                      const typed = e.currentTarget.value;
                      setAmounts((now) => ({ ...now, [tag.id]: typed }));
                    }}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        e.currentTarget.blur();
                      }
                    }}
                    onBlur={(e) => {
                      const typed = e.currentTarget.value;
                      if (typed !== (sent.current[tag.id] ?? "")) void setTag(tag.id, true, typed);
                    }}
                  />
                )}
                <IconButton
                  small
                  icon={Trash2}
                  label={translate("Delete the {0} tag", { 0: tag.name })}
                  action={() => setConfirming(tag)}
                />
              </li>
            );
          })}
        </ul>
      )}
      <form
        class="tags-new"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          ref={nameField}
          class="input"
          maxLength={40}
          aria-label={translate("New tag name")}
          placeholder={translate("New tag")}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <div class="tags-colours" role="radiogroup" aria-label={translate("Colour")}>
          {TAG_COLOURS.map((c) => (
            <label key={c} class="tags-swatch">
              <input type="radio" name="tag-colour" value={c} checked={c === colour} aria-label={colourLabel(c)} onChange={() => setColour(c)} />
              <TagDot colour={c} />
            </label>
          ))}
        </div>
        <button type="submit" class="btn btn-secondary" disabled={name.trim() === "" || adding}>
          {adding && <Spinner />}
          {translate("Add tag")}
        </button>
      </form>
      <ProblemLine text={problem} />
      {confirming && (
        <ConfirmDialog
          title={translate("Delete the {0} tag?", { 0: confirming.name })}
          body={translate("It comes off every conversation. Your emails stay where they are.")}
          confirmLabel={translate("Delete tag")}
          keepLabel={translate("Keep")}
          danger
          keep={() => setConfirming(null)}
          confirm={() => void remove(confirming)}
        />
      )}
    </Dialog>
  );
}
