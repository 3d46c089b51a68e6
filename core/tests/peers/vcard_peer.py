#!/usr/bin/env python3
"""An independent vCard reader and writer for the address book's tests (python3-vobject).

    vcard_peer.py read IN OUT    reads every card of IN and writes their values to OUT as JSON
    vcard_peer.py write OUT      writes three cards as other address books do: one with a group
                                 and TYPE parameters, one with long folded lines, one with a
                                 quoted-printable note
"""
import json
import sys

import vobject


def values(card, name):
    return [line for line in card.contents.get(name, [])]


def read(path_in, path_out):
    with open(path_in, encoding="utf-8", newline="") as f:
        text = f.read()
    cards = []
    for card in vobject.readComponents(text, validate=True):
        n = card.n.value
        cards.append(
            {
                "version": card.version.value,
                "uid": card.uid.value,
                "fn": card.fn.value,
                "family": n.family,
                "given": n.given,
                "emails": [e.value for e in values(card, "email")],
                "email_types": [e.params.get("TYPE", []) for e in values(card, "email")],
                "tels": [t.value for t in values(card, "tel")],
                "org": card.org.value[0] if "org" in card.contents else "",
                "note": card.note.value if "note" in card.contents else "",
            }
        )
    with open(path_out, "w", encoding="utf-8") as f:
        json.dump(cards, f)


def write(path_out):
    grouped = vobject.vCard()
    grouped.add("uid").value = "peer-grace"
    grouped.add("fn").value = "Grace Hopper"
    grouped.add("n").value = vobject.vcard.Name(family="Hopper", given="Grace")
    email = grouped.add("email", group="item1")
    email.value = "Grace@Example.com"
    email.type_param = ["INTERNET", "WORK"]
    label = grouped.add("x-ablabel", group="item1")
    label.value = "Office"
    tel = grouped.add("tel")
    tel.value = "+1 555 0100"
    tel.type_param = "CELL"
    grouped.add("org").value = ["Navy; Research", "Computing"]
    grouped.add("title").value = "Rear Admiral"

    folded = vobject.vCard()
    folded.add("fn").value = "Zoë Åkesson-Ångström"
    folded.add("n").value = vobject.vcard.Name(family="Åkesson-Ångström", given="Zoë")
    folded.add("email").value = "zoe@example.com"
    folded.add("note").value = "Ünïcödé, all the way; " * 6 + "\nsecond line \\ end"

    printable = vobject.vCard()
    printable.add("fn").value = "Olle Berg"
    printable.add("n").value = vobject.vcard.Name(family="Berg", given="Olle")
    printable.add("email").value = "olle@example.com"
    note = printable.add("note")
    # Written as a vCard 2.1 writer does: the value already encoded, with a soft line break.
    note.value = "Caf=C3=A9 au lait, = n=\r\noch en g=C3=A5ng"
    note.encoded = True
    note.params["ENCODING"] = ["QUOTED-PRINTABLE"]
    note.params["CHARSET"] = ["UTF-8"]

    with open(path_out, "w", encoding="utf-8", newline="") as f:
        for card in (grouped, folded, printable):
            f.write(card.serialize())


if __name__ == "__main__":
    if sys.argv[1:2] == ["read"] and len(sys.argv) == 4:
        read(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["write"] and len(sys.argv) == 3:
        write(sys.argv[2])
    else:
        sys.exit(__doc__)
