#!/usr/bin/env python3
"""Checks engine events against the protocol schema.

Usage: check_events.py SCHEMA. Reads one event per line on standard input and answers each with
one line on standard output: "ok", or where and how the event breaks the schema. One checker
serves a whole test run, so the schema is loaded once.
"""

import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match


def verdict(validator, raw):
    try:
        event = json.loads(raw.decode("utf-8"))
    except UnicodeDecodeError:
        return "not valid UTF-8"
    except ValueError as error:
        return "not JSON: %s" % error
    error = best_match(validator.iter_errors(event))
    if error is None:
        return "ok"
    where = "/".join(str(part) for part in error.absolute_path) or "the event"
    return "%s: %s" % (where, error.message)


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        schema = json.load(source)
    events = {"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": "#/$defs/Event"}
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(events)
    for line in sys.stdin.buffer:
        answer = verdict(validator, line.rstrip(b"\n"))
        sys.stdout.write(answer.replace("\n", " ") + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
