#!/usr/bin/env python3
"""Checks the output of kxb710 --json against its schema.

    check_json_lines.py [--schema SCHEMA] [--record CSV] [FILE]

Reads FILE, or standard input without one. Every line must be one JSON object
in UTF-8, valid against the schema (docs/json-lines.schema.json of this source
tree unless SCHEMA is given), and end in a line feed. The lines of a write's
progress (phase, progress, quiet, hook) must name an attempt that a begin
line began before them. With --record, each result's row must be the row of
the same attempt_id in that record, column by column. Prints the number and
the reason of the first line that is not, and exits 1; exits 0 when all are.
"""

import argparse
import csv
import json
import pathlib
import sys

import jsonschema

SOURCE_SCHEMA = pathlib.Path(__file__).resolve().parents[2] / "docs" / "json-lines.schema.json"


def refuse_constant(name):
    # Python reads NaN and Infinity, which JSON does not have.
    raise ValueError(f"{name} is not JSON")


def refuse_repeated_names(pairs):
    # Python keeps the last of two equal names; a consumer may keep the first.
    names = set()
    for name, _ in pairs:
        if name in names:
            raise ValueError(f'"{name}" appears twice in one object')
        names.add(name)
    return dict(pairs)


# The lines that only an attempt that has begun can have.
ATTEMPT_LINES = {"phase", "progress", "quiet", "hook"}


def record_rows(path):
    """The record's rows by attempt_id, each a dict of its columns."""
    with open(path, newline="", encoding="utf-8") as file:
        return {row["attempt_id"]: row for row in csv.DictReader(file)}


def first_failure(data, validator, rows=None):
    """Where and why the first line of `data` (bytes) is not valid, "line N: why"; None if all are."""
    begun = set()
    lines = data.split(b"\n")
    if lines[-1]:
        return f"line {len(lines)}: no line feed at its end (cut short?)"
    for number, line in enumerate(lines[:-1], start=1):
        try:
            value = json.loads(line.decode("utf-8"), parse_constant=refuse_constant,
                               object_pairs_hook=refuse_repeated_names)
        except ValueError as error:  # also UnicodeDecodeError
            return f"line {number}: {error}"
        if not isinstance(value, dict):
            return f"line {number}: not a JSON object"
        error = jsonschema.exceptions.best_match(validator.iter_errors(value))
        if error is not None:
            where = "/".join(str(step) for step in error.absolute_path) or "the object"
            return f"line {number}: {where}: {error.message}"
        kind = value["type"]
        if kind == "begin":
            begun.add(value["attempt_id"])
        if kind in ATTEMPT_LINES and value.get("attempt_id") not in begun:
            return f"line {number}: a {kind} line of an attempt that never began"
        if kind == "result" and rows is not None:
            row = rows.get(value["attempt_id"])
            if row != value["row"]:
                return f"line {number}: the result's row {value['row']} is not the record's {row}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", type=pathlib.Path, default=SOURCE_SCHEMA)
    parser.add_argument("--record", type=pathlib.Path, help="the CSV record of the run")
    parser.add_argument("file", nargs="?", type=pathlib.Path, help="standard input without one")
    arguments = parser.parse_args()

    schema = json.loads(arguments.schema.read_text(encoding="utf-8"))
    Validator = jsonschema.Draft202012Validator
    Validator.check_schema(schema)
    validator = Validator(schema, format_checker=Validator.FORMAT_CHECKER)
    data = arguments.file.read_bytes() if arguments.file else sys.stdin.buffer.read()

    rows = record_rows(arguments.record) if arguments.record else None
    failure = first_failure(data, validator, rows)
    if failure:
        print(failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
