#!/usr/bin/env python3
"""Every relative link of every tracked Markdown file leads somewhere.

    doc_links.py SOURCE_DIR

A link to a file or folder must name one that exists; a link with an anchor
(#name, alone or after a Markdown file) must name a heading of that file, as
the forges make anchors of headings: the heading's text as shown, in lower
case, without punctuation but for - and _, each space a -, and a repeated one
followed by -1, -2 ... Links with a scheme (https:, mailto:) are not followed.
Code (fenced blocks and `inline`) holds no links. Each dead link is printed as
FILE:LINE: TARGET and what is wrong; the status is 1 when there is any.
"""

import os
import re
import subprocess
import sys
import urllib.parse

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the target may be <bracketed>.
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target
DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(\S+)")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"", re.IGNORECASE)


def tracked_markdown(root):
    """The Markdown files git tracks (all under root outside build folders, without git)."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.md"],
                             check=True, capture_output=True).stdout.decode()
        return sorted(f for f in out.split("\0") if f)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "node_modules"]
            found += [os.path.relpath(os.path.join(folder, f), root) for f in files if f.endswith(".md")]
        return sorted(found)


def prose_lines(path, keep_code=False):
    """(line number, text) of each line outside fenced code, inline code blanked
    out unless keep_code (a heading's code is part of its anchor)."""
    inside = None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fence = FENCE.match(line)
            if fence:
                if inside is None:
                    inside = fence.group(1)
                elif fence.group(1) == inside:
                    inside = None
                continue
            if inside is None:
                yield number, line if keep_code else INLINE_CODE.sub(lambda m: " " * len(m.group(0)), line)


def slug(text):
    """The anchor a forge gives a heading of this text."""
    text = INLINE_CODE.sub(lambda m: m.group(2), text)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link shows its text
    text = re.sub(r"<[^>]+>", "", text)                      # so does markup
    text = text.replace("*", "")
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors_of(path):
    """Every anchor a Markdown file offers."""
    anchors = set()
    seen = {}
    for _, line in prose_lines(path, keep_code=True):
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            anchors.add(base if count == 0 else "%s-%d" % (base, count))
        anchors.update(HTML_ANCHOR.findall(line))
    return anchors


def problem(root, source, target, anchors):
    """What is wrong with a link from source (relative to root), or None."""
    if target.startswith("<") and target.endswith(">"):
        target = target[1:-1]
    if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", target) or target.startswith("//"):
        return None
    path, _, anchor = target.partition("#")
    path = urllib.parse.unquote(path)
    here = os.path.dirname(os.path.join(root, source))
    full = os.path.normpath(os.path.join(here, path)) if path else os.path.join(root, source)
    if os.path.relpath(full, root).startswith(".."):
        return "leads out of the repository"
    if not os.path.exists(full):
        return "no such file or folder"
    if anchor:
        if not full.endswith(".md"):
            return "an anchor in a file that is not Markdown"
        if full not in anchors:
            anchors[full] = anchors_of(full)
        if urllib.parse.unquote(anchor) not in anchors[full]:
            return "no heading with the anchor #" + anchor
    return None


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: doc_links.py SOURCE_DIR\n")
        return 2
    root = os.path.abspath(sys.argv[1])
    anchors = {}
    files = tracked_markdown(root)
    links = dead = 0
    for source in files:
        for number, line in prose_lines(os.path.join(root, source)):
            targets = [m.group(1) for m in LINK.finditer(line)]
            definition = DEFINITION.match(line)
            if definition:
                targets.append(definition.group(1))
            for target in targets:
                links += 1
                wrong = problem(root, source, target, anchors)
                if wrong:
                    dead += 1
                    print("%s:%d: %s: %s" % (source, number, target, wrong))
    print("%d links in %d Markdown files, %d dead" % (links, len(files), dead))
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main())
