#!/usr/bin/env python3
"""Tests of the Markdown link check on small repositories made for each case."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import markdown_links  # noqa: E402

# Files of every case's repository besides the one under test.
TREE = {
    "README.md": "# Read me\n",
    "docs/guide.md": "# Guide\n\n## The `ready` event, step 2!\n\n## Notes\n\n## Notes\n\n"
                     "<a id=\"kept-anchor\"></a>\n\n## Ünïcode and ‘quotes’ — too\n",
    "src/main.cc": "int main() {}\n",
    "build/ignored.md": "[broken](nowhere.md)\n",
    "clients/node/node_modules/pkg/README.md": "[broken](nowhere.md)\n",
}


class BrokenLinks(unittest.TestCase):
    def broken(self, text, path="README.md"):
        with tempfile.TemporaryDirectory() as root:
            for name, content in {**TREE, path: text}.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(content)
            return [p.split(": ", 2)[-1] for p in markdown_links.broken_links(root)]

    def test_links_that_resolve(self):
        cases = [
            ("a file", "[g](docs/guide.md)"),
            ("a folder", "[src](src)"),
            ("a file that is no Markdown", "[main](src/main.cc#L1)"),
            ("a heading with code and punctuation", "[r](docs/guide.md#the-ready-event-step-2)"),
            ("the second of two equal headings", "[n](docs/guide.md#notes-1)"),
            ("an explicit anchor", "[k](docs/guide.md#kept-anchor)"),
            ("a heading with letters beyond ASCII", "[u](docs/guide.md#ünïcode-and-quotes--too)"),
            ("a heading of the same file", "# Top part\n\n[t](#top-part)"),
            ("a title after the target", '[g](docs/guide.md "the guide")'),
            ("a target in angle brackets", "[g](<docs/guide.md>)"),
            ("a reference definition", "[guide]: docs/guide.md#notes"),
            ("an image", "![shot](src/main.cc)"),
            ("a web address", "[w](https://example.org/missing.md#none)"),
            ("a mail address", "[m](mailto:team@example.org)"),
            ("a path from the repository's root", "[g](/docs/guide.md)"),
            ("a link from a file in a folder", "[r](../README.md)"),
        ]
        for name, text in cases:
            with self.subTest(name):
                path = "docs/other.md" if text.startswith("[r](../") else "README.md"
                self.assertEqual(self.broken(text + "\n", path), [])

    def test_links_that_do_not_resolve(self):
        cases = [
            ("a missing file", "[x](docs/missing.md)", "no such file"),
            ("a missing anchor", "[x](docs/guide.md#missing)", "no such anchor"),
            ("a missing anchor of the same file", "# Top\n\n[x](#bottom)", "no such anchor"),
            ("a third equal heading that is not there", "[x](docs/guide.md#notes-2)",
             "no such anchor"),
            ("an anchor spelt as the heading is", "[x](docs/guide.md#Notes)", "no such anchor"),
            ("a path outside the repository", "[x](../shared/spec.md)", "outside the repository"),
            ("a missing reference definition's target", "[x]: docs/gone.md", "no such file"),
            ("a link in a list item's second line", "- one\n  [x](gone.md)", "no such file"),
        ]
        for name, text, why in cases:
            with self.subTest(name):
                self.assertEqual(self.broken(text + "\n"), [why])

    def test_code_is_not_read_for_links(self):
        text = "```md\n[x](gone.md)\n```\n\n~~~\n[x](gone.md)\n~~~\n\n`[x](gone.md)` and ``[y](gone.md)``\n"
        self.assertEqual(self.broken(text), [])

    def test_build_trees_and_installed_packages_are_not_read(self):
        self.assertEqual(self.broken("nothing\n"), [])


if __name__ == "__main__":
    unittest.main()
