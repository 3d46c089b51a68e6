#!/usr/bin/python3
"""The notmuch side of bench_search, driven through notmuch's own Python bindings.

Runs as a separate process so that no notmuch (GPL) code is linked into ours, and so that its
start-up is paid once, before any timing. Reads one JSON request per line on standard input and
answers one JSON line each; times are measured here, around the library calls only.

  {"op": "open", "config": PATH}  opens the database named by the config file, read-only
  {"op": "page", "q": QUERY}      the first 50 threads, newest first, with what a list row shows
  {"op": "count", "q": QUERY}     the number of matching threads
  {"op": "sets", "q": QUERY}      conversation numbers of the first page and of every match (untimed)
"""
import json
import re
import sys
import time

import notmuch2

PAGE = 50
CONVERSATION = re.compile(r"\.t(\d+)\.m")
db = None


def conversation(thread):
    for message in thread.toplevel():
        m = CONVERSATION.search(message.messageid)
        return int(m.group(1)) if m else -1
    return -1


def page(query):
    started = time.perf_counter_ns()
    rows = []
    for thread in db.threads(query, sort=notmuch2.Database.SORT.NEWEST_FIRST, exclude_tags=[]):
        # What a list row shows: the thread, its subject, its people, its date and its size.
        rows.append((thread.threadid, thread.subject, thread.authors, thread.last, len(thread)))
        if len(rows) == PAGE:
            break
    return {"ns": time.perf_counter_ns() - started, "n": len(rows)}


def count(query):
    started = time.perf_counter_ns()
    n = db.count_threads(query, exclude_tags=[])
    return {"ns": time.perf_counter_ns() - started, "count": n}


def sets(query):
    first, every = [], []
    for thread in db.threads(query, sort=notmuch2.Database.SORT.NEWEST_FIRST, exclude_tags=[]):
        c = conversation(thread)
        every.append(c)
        if len(first) < PAGE:
            first.append(c)
    return {"page": first, "all": sorted(every)}


def main():
    global db
    for line in sys.stdin:
        request = json.loads(line)
        op = request["op"]
        try:
            if op == "open":
                db = notmuch2.Database(mode=notmuch2.Database.MODE.READ_ONLY, config=request["config"])
                answer = {"ok": True}
            elif op == "page":
                answer = page(request["q"])
            elif op == "count":
                answer = count(request["q"])
            elif op == "sets":
                answer = sets(request["q"])
            else:
                answer = {"error": "unknown op " + op}
        except notmuch2.NotmuchError as e:
            answer = {"error": str(e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
