#!/usr/bin/env python3
"""Checks every relative link of the repository's Markdown files: the file or folder it names
must exist inside the repository, and an anchor (`file.md#section`, `#section`) must name a
heading or an explicit anchor of that Markdown file, as GitHub makes them. Links to web
addresses are not followed. Prints one line per broken link and exits 1 when there is any.

Usage: markdown_links.py [REPOSITORY]   (default: the repository this file is in)
"""
import os
import re
import sys
import urllib.parse

# Folders that hold no documentation of ours: build trees (/build*/ in .gitignore), installed
# packages, version control.
SKIPPED_DIRS = {".git", "node_modules", "__pycache__"}

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target); the text may hold one level of brackets, the target one
# level of parentheses.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|(?:[^()\s]|\([^()\s]*\))*)"
                         r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_ANCHOR = re.compile(r"<[a-zA-Z][^>]*\s(?:id|name)\s*=\s*[\"']([^\"']+)[\"']")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def heading_text(raw):
    """The text a heading shows: code spans keep their content, links their text, and the
    emphasis marks go."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), raw)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    return re.sub(r"(\*+|(?<!\w)_+|_+(?!\w))", "", text)


def slug(text):
    """GitHub's anchor for a heading's text: lower case, punctuation removed, spaces as hyphens."""
    text = heading_text(text).strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def scan(lines):
    """The anchors a Markdown file defines and the link targets it holds, as (line, target),
    leaving out code blocks and code spans."""
    anchors, links = set(), []
    seen = {}
    fence = None
    for number, line in enumerate(lines, 1):
        opening = FENCE.match(line)
        if fence:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
            continue
        if opening:
            fence = opening.group(1)
            continue
        anchors.update(HTML_ANCHOR.findall(line))
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            anchors.add(base if count == 0 else f"{base}-{count}")
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            links.append((number, definition.group(1)))
            continue
        prose = CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)
        for match in INLINE_LINK.finditer(prose):
            links.append((number, match.group(1)))
    return anchors, links


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def markdown_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and
                         not (folder == root and d.startswith("build")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def broken_links(root):
    """Every broken relative link under `root`, as 'file:line: target: why'."""
    root = os.path.realpath(root)
    anchors_of = {}

    def anchors(path):
        if path not in anchors_of:
            anchors_of[path] = scan(read_lines(path))[0]
        return anchors_of[path]

    problems = []
    for source in markdown_files(root):
        _, links = scan(read_lines(source))
        shown = os.path.relpath(source, root)
        for number, target in links:
            where = f"{shown}:{number}: {target}"
            if target.startswith("<") and target.endswith(">"):
                target = target[1:-1]
            if SCHEME.match(target) or target.startswith("//"):
                continue
            path_part, _, anchor = target.partition("#")
            path_part = urllib.parse.unquote(path_part)
            if not path_part:
                destination = source
            elif path_part.startswith("/"):
                destination = os.path.join(root, path_part.lstrip("/"))
            else:
                destination = os.path.join(os.path.dirname(source), path_part)
            destination = os.path.realpath(destination)
            if os.path.commonpath([root, destination]) != root:
                problems.append(f"{where}: outside the repository")
                continue
            if not os.path.exists(destination):
                problems.append(f"{where}: no such file")
                continue
            if "#" in target and destination.endswith(".md") and os.path.isfile(destination):
                if urllib.parse.unquote(anchor) not in anchors(destination):
                    problems.append(f"{where}: no such anchor")
            elif "#" in target and not anchor:
                problems.append(f"{where}: empty anchor")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = broken_links(root)
    for problem in problems:
        print(problem)
    count = sum(1 for _ in markdown_files(os.path.realpath(root)))
    print(f"{count} Markdown files, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
