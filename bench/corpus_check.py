#!/usr/bin/env python3
"""Checks a corpus bench_corpus wrote: every text part decodes in the charset it is labelled with,
and every shape of the mix is there.

    corpus_check.py MAILDIR

A text part whose bytes are not valid in its charset would measure a generator fault rather than
the parser; a shape that silently stopped being written would leave its cost out of every figure.
Python's own codecs decode here, independent of the generator's tables. Labels no decoder knows
are skipped (that is their point); gb2312 is read as GBK, as mail clients read it.
"""
import email
import email.utils
import os
import re
import sys

LABELS = ["us-ascii", "iso-8859-1", "windows-1252", "utf-8", "utf-7", "iso-8859-2", "windows-1250",
          "iso-8859-15", "koi8-r", "iso-8859-5", "windows-1251", "iso-8859-7", "windows-1253", "iso-8859-8",
          "windows-1255", "iso-8859-6", "windows-1256", "gb2312", "gbk", "big5", "shift_jis", "euc-kr"]
UNKNOWN = ["unknown-8bit", "x-unknown", "iso-8859-99", "x-user-defined"]
CODECS = {"gb2312": "gbk"}
# A few of the words each legacy charset's language is written with: text decoded from bytes of
# the wrong table would not hold them.
WORDS = {
    "iso-8859-2": ["dziękuję", "děkuji", "köszönöm", "schůzka", "Łódź"],
    "windows-1250": ["dziękuję", "děkuji", "köszönöm", "schůzka", "Łódź"],
    "iso-8859-15": ["œuvre", "cœur", "€"],
    "koi8-r": ["спасибо", "отчёт", "сервер"], "iso-8859-5": ["спасибо", "отчёт", "сервер"],
    "windows-1251": ["спасибо", "отчёт", "сервер"],
    "iso-8859-7": ["ευχαριστώ", "έκδοση", "σφάλμα"], "windows-1253": ["ευχαριστώ", "έκδοση", "σφάλμα"],
    "iso-8859-8": ["שלום", "תודה", "פגישה"], "windows-1255": ["שלום", "תודה", "פגישה"],
    "iso-8859-6": ["مرحبا", "شكرا", "اجتماع"], "windows-1256": ["مرحبا", "شكرا", "اجتماع"],
    "gb2312": ["会议", "谢谢", "服务器"], "gbk": ["会议", "谢谢", "服务器"], "big5": ["會議", "謝謝", "伺服器"],
    "shift_jis": ["東京", "ありがとう", "サーバー"], "euc-kr": ["안녕하세요", "감사합니다", "서버"],
}
THREE_YEARS = 3 * 365 * 86400


def main(maildir):
    cur = os.path.join(maildir, "cur")
    names = sorted(os.listdir(cur))
    newest = max(int(n[:10]) for n in names)
    seen = {label: 0 for label in LABELS + UNKNOWN}
    shapes = {name: 0 for name in [
        "right-to-left", "nested quote", "attribution", "wrapped attribution", "bottom-posted", "interleaved",
        "newsletter", "tracking image", "long link list", "table layout", "no Date", "unparsable Date",
        "future Date", "years back", "raw 8-bit subject"]}
    faults = []
    words_found = {label: False for label in WORDS}
    for name in names:
        raw = open(os.path.join(cur, name), "rb").read()
        msg = email.message_from_bytes(raw)
        arrival = int(name[:10])
        date = msg.get("Date")
        if date is None:
            shapes["no Date"] += 1
        else:
            try:
                when = email.utils.parsedate_to_datetime(date).timestamp()
                if when > arrival + 86400:
                    shapes["future Date"] += 1
            except (TypeError, ValueError, IndexError, OverflowError):
                shapes["unparsable Date"] += 1
        if arrival < newest - THREE_YEARS - 86400:
            shapes["years back"] += 1
        if any(b >= 0x80 for b in raw[:raw.find(b"\n\n")].split(b"\nSubject: ", 1)[-1].split(b"\n", 1)[0]):
            shapes["raw 8-bit subject"] += 1
        if msg.get("List-Unsubscribe-Post"):
            shapes["newsletter"] += 1
        for part in msg.walk():
            if part.get_content_maintype() != "text" or part.get_content_charset() is None:
                continue
            label = part.get_content_charset()
            if label not in seen:
                faults.append(f"{name}: unexpected charset label {label}")
                continue
            seen[label] += 1
            if label in UNKNOWN:
                continue
            try:
                text = part.get_payload(decode=True).decode(CODECS.get(label, label))
            except UnicodeDecodeError as e:
                faults.append(f"{name}: a {part.get_content_type()} part is not valid {label}: {e}")
                continue
            if label in WORDS and any(w in text for w in WORDS[label]):
                words_found[label] = True
            if 'dir="rtl"' in text:
                shapes["right-to-left"] += 1
            if part.get_content_subtype() == "plain":
                if re.search(r"^>(>| >)", text, re.M):
                    shapes["nested quote"] += 1
                if re.search(r"^On .* wrote:$", text, re.M):
                    shapes["attribution"] += 1
                if re.search(r"^On .*\nwrote:$", text, re.M):
                    shapes["wrapped attribution"] += 1
                if text.startswith("On "):
                    shapes["bottom-posted"] += 1
                # Quoted and own lines taking turns: quote, answer, quote again.
                quoted = [line.startswith(">") for line in text.split("\n") if line.strip()]
                if sum(a != b for a, b in zip(quoted, quoted[1:])) >= 3:
                    shapes["interleaved"] += 1
            else:
                if 'width="1" height="1"' in text:
                    shapes["tracking image"] += 1
                if text.count("<a href=") >= 30:
                    shapes["long link list"] += 1
                if "<table" in text and "style=" in text:
                    shapes["table layout"] += 1
    missing = [k for k, v in list(seen.items()) + list(shapes.items()) if v == 0]
    faults += [f"no {label} part decodes to its language's words"
               for label, ok in words_found.items() if seen[label] and not ok]
    print(f"{len(names)} messages; charsets: " + ", ".join(f"{k} {v}" for k, v in seen.items()))
    print("shapes: " + ", ".join(f"{k} {v}" for k, v in shapes.items()))
    for f in faults[:20]:
        print("FAULT:", f)
    if missing:
        print("MISSING from the mix:", ", ".join(missing))
    return 1 if faults or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
