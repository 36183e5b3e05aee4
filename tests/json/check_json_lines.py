#!/usr/bin/env python3
"""Checks the output of kxb710 --json against its schema.

    check_json_lines.py [--schema SCHEMA] [FILE]

Reads FILE, or standard input without one. Every line must be one JSON object
in UTF-8, valid against the schema (docs/json-lines.schema.json of this source
tree unless SCHEMA is given), and end in a line feed. Prints the number and
the reason of the first line that is not, and exits 1; exits 0 when all are.
"""

import argparse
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


def first_failure(data, validator):
    """Where and why the first line of `data` (bytes) is not valid, "line N: why"; None if all are."""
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
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", type=pathlib.Path, default=SOURCE_SCHEMA)
    parser.add_argument("file", nargs="?", type=pathlib.Path, help="standard input without one")
    arguments = parser.parse_args()

    schema = json.loads(arguments.schema.read_text(encoding="utf-8"))
    Validator = jsonschema.Draft202012Validator
    Validator.check_schema(schema)
    validator = Validator(schema, format_checker=Validator.FORMAT_CHECKER)
    data = arguments.file.read_bytes() if arguments.file else sys.stdin.buffer.read()

    failure = first_failure(data, validator)
    if failure:
        print(failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
