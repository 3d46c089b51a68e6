#!/usr/bin/env python3
"""An independent JSON reader for the outside AI apps' settings files the tests write.

    json_peer.py IN OUT    reads IN with Python's json module (a repeated key fails the run) and
                           writes OUT: the value as compact JSON with sorted keys, every number
                           replaced by the text "number " and its digits as written in IN
"""
import json
import sys


def no_repeats(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("repeated key: " + key)
        seen[key] = value
    return seen


def main(path_in, path_out):
    with open(path_in, encoding="utf-8") as f:
        value = json.load(
            f,
            object_pairs_hook=no_repeats,
            parse_int=lambda s: "number " + s,
            parse_float=lambda s: "number " + s,
            parse_constant=lambda s: (_ for _ in ()).throw(ValueError(s)),
        )
    with open(path_out, "w", encoding="utf-8") as f:
        json.dump(value, f, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
