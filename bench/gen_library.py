#!/usr/bin/python3
"""Writes a library of song files for the build benchmark.

gen_library.py DIR COUNT [SEED] [--templates TDIR]

Songs are empty files, or, with --templates, copies of TDIR/song.<ext> (the
extension lower-cased) where such a file exists, so the build's provider
probe reads real tags.

Half the songs have templated names ("Catalog Artist 42 - Venue Standard
4242"), half names drawn from word lists; a third carry a [SC] code at the
start or the end; half have a .cdg companion. Songs sit two folders deep, at
most 200 to a folder, with a few other extensions and non-song files mixed in.
"""
import os
import random
import sys

WORDS = ("love night heart fire dance dream rain summer baby blue road home time light "
         "wild girl boy world sweet rock star shine river moon sun gold city angel "
         "forever crazy tonight lonely happy dark little stay young").split()
FIRST = ("Anna Bruno Clara Dario Elena Felix Greta Hugo Ines Jonas Kira Leo Mara Nico "
         "Olga Paul Rosa Sven Tara Umberto Vera Wim Xenia Yuri Zoe").split()
LAST = ("Stone Rivers Black Moreau Keller Lund Novak Ortiz Price Quinn Rossi Silva "
        "Tanaka Varga Weiss Young Zeller Abbott Brandt Costa").split()
EXTENSIONS = ["mp3"] * 12 + ["mp4", "m4a", "MP3", "ogg", "flac", "mkv", "wav", "webm"]


def song_stem(i, rng):
    if i % 2 == 0:
        artist = f"Catalog Artist {i % 997}"
        title = f"Venue Standard {i}"
    else:
        artist = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        title = " ".join(rng.choice(WORDS).capitalize() for _ in range(rng.randint(1, 5)))
    stem = f"{artist} - {title}"
    if i % 3 == 0:
        stem = f"[SC] {stem}" if i % 2 else f"{stem} [SC]"
    return stem


def load_templates(folder):
    found = {}
    for ext in set(e.lower() for e in EXTENSIONS):
        path = os.path.join(folder, f"song.{ext}")
        if os.path.exists(path):
            with open(path, "rb") as f:
                found[ext] = f.read()
    return found


def main():
    args = sys.argv[1:]
    templates = {}
    if "--templates" in args:
        at = args.index("--templates")
        templates = load_templates(args[at + 1])
        del args[at:at + 2]
    root, count = args[0], int(args[1])
    rng = random.Random(int(args[2]) if len(args) > 2 else 1)
    made = set()
    for i in range(count):
        folder = os.path.join(root, f"disc{i // 20000:02d}", f"set{(i // 200) % 100:02d}")
        os.makedirs(folder, exist_ok=True)
        stem = song_stem(i, rng)
        while (folder, stem) in made:
            stem += " (Alt)"
        made.add((folder, stem))
        ext = EXTENSIONS[i % len(EXTENSIONS)]
        with open(os.path.join(folder, f"{stem}.{ext}"), "wb") as f:
            f.write(templates.get(ext.lower(), b""))
        if i % 2 == 1:
            open(os.path.join(folder, f"{stem}.cdg"), "wb").close()
        if i % 50 == 0:
            open(os.path.join(folder, f"cover {i}.jpg"), "wb").close()


if __name__ == "__main__":
    main()
