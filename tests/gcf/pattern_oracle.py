"""Reference answers for the four GCF scalar patterns, from Python's re.

Reads a JSON array of strings (file named by argv[1]) and prints one line per
string: four digits, 1 where the pattern matches, in the order identifier,
number, inline list, number prefix.

Python's '$' also matches before a final line feed and its '\\s' follows
str.isspace(), so the patterns spell out what the decoder means: '\\Z' for the
very end and the 25 White_Space code points for the blank class.
"""
import json
import re
import sys

WS = "[\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]"
PATTERNS = [
    re.compile(r"^[a-zA-Z_][a-zA-Z0-9_]*\Z"),
    re.compile(r"^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?\Z"),
    re.compile(r"\[[^\]]*\]" + WS + "*:"),
    re.compile(r"^[+-]\.?[0-9]|^\.[0-9]|^0[0-9]"),
]

with open(sys.argv[1], encoding="utf-8") as f:
    cases = json.load(f)
out = []
for s in cases:
    out.append("".join("1" if p.search(s) else "0" for p in PATTERNS))
sys.stdout.write("\n".join(out) + "\n")
