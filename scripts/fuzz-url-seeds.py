#!/usr/bin/env python3
"""Writes the inputs of the URL test data as fuzz inputs (input, NUL, base).

The data stays outside the repository; without it nothing is written."""
import json
import os
import sys

source, folder = sys.argv[1], sys.argv[2]
if not os.path.exists(source):
    sys.exit(0)
os.makedirs(folder, exist_ok=True)
with open(source, encoding="utf-8") as data:
    cases = [case for case in json.load(data) if isinstance(case, dict)]
for number, case in enumerate(cases):
    text = case["input"] + ("\0" + case["base"] if case.get("base") is not None else "")
    with open(os.path.join(folder, "wpt-%04d" % number), "wb") as out:
        out.write(text.encode("utf-8", "surrogatepass"))
