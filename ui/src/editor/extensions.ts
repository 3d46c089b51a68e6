// The editing toolkit's features for a message body: exactly these are on, everything else off.
import type { Extensions } from "@tiptap/core";
import Image from "@tiptap/extension-image";
import TextAlign from "@tiptap/extension-text-align";
import { Color, FontSize, TextStyle } from "@tiptap/extension-text-style";
import { Placeholder } from "@tiptap/extensions";
import StarterKit from "@tiptap/starter-kit";
import { isAllowedLink } from "./links";

export function bodyExtensions(placeholder: () => string): Extensions {
  return [
    // Paragraphs, headings, the four marks, inline code and code blocks, both lists with their
    // keys, quotes, rules, hard breaks, drop and gap cursors, the trailing paragraph, undo, links.
    StarterKit.configure({
      link: {
        // A click in a body being written places the cursor; it never leaves the window.
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        // Addresses recognised while typing get the same secure default as the link row.
        defaultProtocol: "https",
        HTMLAttributes: { rel: "noopener noreferrer" },
        // Typed, pasted and set links alike; a pasted link to anything else keeps only its text.
        isAllowedUri: (url) => isAllowedLink(url),
      },
    }),
    // Colour and size only: background colour, font family and line height stay off, so a body
    // cannot fight the reader's own font and spacing.
    TextStyle,
    Color,
    FontSize,
    // Pictures stand as blocks of their own; pasted and chosen ones come in as data URLs.
    Image.configure({ inline: false, allowBase64: true }),
    Placeholder.configure({ placeholder }),
    TextAlign.configure({ types: ["heading", "paragraph"], alignments: ["left", "center", "right"] }),
  ];
}
