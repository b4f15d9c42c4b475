#!/usr/bin/env python3
"""Writes a JSON document of about SIZE MiB in one of four shapes, for
data_bench.sh. Only integers and non-integral floats, so the document can
be written as GCF.

usage: data_gen.py SHAPE SIZE_MIB OUT
  SHAPE: table | keyed | deep | strings
"""
import json
import random
import sys


def row(i, rng):
    return {
        "id": i,
        "title": "Song number %d" % i,
        "artist": rng.choice(["Alpha", "Beta Band", "Gamma, the", "Delta|Pipe"]),
        "score": i + 0.25,
        "explicit": i % 7 == 0,
        "year": 1960 + i % 60,
        "provider": rng.choice(["SF", "ZM", "KV", None]),
    }


def table(target, rng):
    out, size, i = [], 2, 0
    while size < target:
        r = row(i, rng)
        size += len(json.dumps(r, separators=(",", ":"))) + 1
        out.append(r)
        i += 1
    return out


def keyed(target, rng):
    out, size, i = {}, 2, 0
    while size < target:
        r = row(i, rng)
        del r["id"]
        key = "track-%08d" % i
        size += len(json.dumps(r, separators=(",", ":"))) + len(key) + 4
        out[key] = r
        i += 1
    return out


def nested(level, rng, i):
    if level == 0:
        return {"leaf": i, "w": i * 0.5 + 0.25, "tags": ["a", "b"]}
    return {"name": "n%d" % level, "child": nested(level - 1, rng, i), "n": level}


def deep(target, rng):
    out, size, i = [], 2, 0
    while size < target:
        v = nested(12, rng, i)
        size += len(json.dumps(v, separators=(",", ":"))) + 1
        out.append(v)
        i += 1
    return out


def strings(target, rng):
    words = ["karaoke", "night", "Ünïcode", "tab\there", "quote\"d", "back\\slash", "line\nbreak"]
    out, size, i = [], 2, 0
    while size < target:
        s = " ".join(rng.choice(words) for _ in range(2000))
        out.append({"id": i, "text": s})
        size += len(json.dumps(out[-1], separators=(",", ":"), ensure_ascii=False).encode()) + 1
        i += 1
    return out


def main():
    shape, mib, path = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    rng = random.Random(7)
    target = int(mib * 1024 * 1024)
    doc = {"table": table, "keyed": keyed, "deep": deep, "strings": strings}[shape](target, rng)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, separators=(",", ":"), ensure_ascii=False)


if __name__ == "__main__":
    main()
