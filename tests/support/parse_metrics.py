#!/usr/bin/env python3
"""Parses a Prometheus text exposition on standard input with the
prometheus_client parser and prints one sample per line:
    <type> <sample name>{label="value",...} <value>
labels sorted by name, values as Python repr of the float. A text the
parser refuses ends with status 1 and the parser's message."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as e:  # the parser's own message is what the test shows
        print(f"parse error: {e}", file=sys.stderr)
        return 1
    for f in families:
        if not f.documentation:
            print(f"no help: {f.name}", file=sys.stderr)
            return 1
        for s in f.samples:
            labels = ",".join(f'{k}="{v}"' for k, v in sorted(s.labels.items()))
            print(f"{f.type} {s.name}{{{labels}}} {s.value!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
