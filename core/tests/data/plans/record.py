# What both stand-in programs share: the record of one run and the scripted case.
#
# A run records, in $HOME/records/<pid>/: "argv" (one JSON string per line, so an empty argument
# shows as ""), "env" (the environment as one JSON object), "cwd", "stdin" (the bytes read),
# "start" and "end" (Unix times), and "pid" and "group" (its own process id and group). The case
# to play is the text of $HOME/case.
#
# The programs' own status and sign-in commands (account_command) keep a sign-in mark,
# $HOME/<program>-signed-in, which the sign-in command writes a moment after it started and the
# status command reads. $HOME/<program>-status, when present, plays another status instead:
# "hang", "crash", "nonsense", or the program's own words (see each program).
import json
import os
import sys
import time

HOME = os.environ.get("HOME", "/nonexistent")
RECORDS = os.path.join(HOME, "records", str(os.getpid()))


def begin_record():
    os.makedirs(RECORDS, exist_ok=True)
    put("start", repr(time.time()))
    put("argv", "".join(json.dumps(a) + "\n" for a in sys.argv[1:]))


def begin():
    begin_record()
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


def signed_in_mark(program):
    return os.path.join(HOME, program + "-signed-in")


def account_command(program, status_args, sign_in_args, status):
    """Plays the status or sign-in command named by the arguments, and exits; returns when the
    arguments are those of a request. `status(case)` prints the status of a case and answers the
    exit code."""
    args = sys.argv[1:]
    if args not in (status_args, sign_in_args):
        return
    begin_record()
    if args == sign_in_args:
        # The real programs open the vendor's page and wait for the user: the mark comes later.
        time.sleep(0.3)
        with open(signed_in_mark(program), "w") as f:
            f.write("signed in\n")
        end(0)
    case = "in" if os.path.exists(signed_in_mark(program)) else "out"
    try:
        with open(os.path.join(HOME, program + "-status")) as f:
            case = f.read().strip()
    except FileNotFoundError:
        pass
    if case == "hang":
        sleep_with_a_child()
    if case == "crash":
        sys.stderr.write("panic: status\n")
        end(2)
    if case == "nonsense":
        sys.stdout.write("\x1b[1mLoading...\x1b[0m {not json\n")
        end(0)
    end(status(case))

