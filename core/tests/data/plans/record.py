# What both stand-in programs share: the record of one run and the scripted case.
#
# A run records, in $HOME/records/<pid>/: "argv" (one JSON string per line, so an empty argument
# shows as ""), "env" (the environment as one JSON object), "cwd", "stdin" (the bytes read),
# "start" and "end" (Unix times), and "pid" and "group" (its own process id and group). The case
# to play is the text of $HOME/case.
import json
import os
import sys
import time

HOME = os.environ.get("HOME", "/nonexistent")
RECORDS = os.path.join(HOME, "records", str(os.getpid()))


def begin():
    os.makedirs(RECORDS, exist_ok=True)
    put("start", repr(time.time()))
    put("argv", "".join(json.dumps(a) + "\n" for a in sys.argv[1:]))
    # The environment the program was started with: Python itself may add to os.environ.
    with open("/proc/self/environ", "rb") as f:
        items = [i.decode() for i in f.read().split(b"\0") if i]
    put("env", json.dumps(dict(i.split("=", 1) for i in items), sort_keys=True))
    put("cwd", os.getcwd())
    put("pid", str(os.getpid()))
    put("group", str(os.getpgrp()))
    with open(os.path.join(HOME, "case")) as f:
        return f.read().strip()


def put(name, text):
    with open(os.path.join(RECORDS, name), "w") as f:
        f.write(text)


def read_input():
    data = sys.stdin.buffer.read()
    with open(os.path.join(RECORDS, "stdin"), "wb") as f:
        f.write(data)
    return data


def end(code=0):
    sys.stdout.flush()
    sys.stderr.flush()
    put("end", repr(time.time()))
    sys.exit(code)


def sleep_with_a_child():
    # A child of its own in the same group, so that only a kill of the whole group ends both.
    pid = os.fork()
    if pid == 0:
        time.sleep(3600)
        os._exit(0)
    put("grandchild", str(pid))
    time.sleep(3600)
