#!/usr/bin/env python3
"""The README check on tiny repositories: what it lets through and what it names."""
import importlib.machinery
import importlib.util
import os
import pathlib
import tempfile
import unittest

_loader = importlib.machinery.SourceFileLoader("check_readme", str(pathlib.Path(__file__).with_name("check_readme")))
_spec = importlib.util.spec_from_loader("check_readme", _loader)
check_readme = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_readme)

CI = '#!/usr/bin/env bash\n# CI: the README\'s test command.\nset -euo pipefail\ncd "$(dirname "$0")/.."\nbash scripts/test\n'
COMMANDS = "## The two commands\n\nStart it:\n\n```\nscripts/run\n```\n\nTest it:\n\n```\nscripts/test\n```\n\n"
SCRIPTS = {"scripts/run": "#!/bin/sh\n", "scripts/test": "#!/bin/sh\n", ".ci/run": CI}


def readme(middle="", commands=COMMANDS):
    return "# Title\n\n" + middle + "\n\n" + commands + "## Later\n\nMore.\n"


# (what the tree shows, its files, the problems expected: each a substring of one line)
CASES = [
    (
        "links to files, folders, pictures, anchors and the web; code is not read as links",
        {
            "README.md": readme("![shot](docs/a.png) [manual](docs/b.md#part) [src](core/) [web](https://x.org/y) "
                                "[mail](mailto:a@b.org) [here](#the-two-commands) `[not](missing.md)`\n\n"
                                "```\n[also not](missing.md)\n```"),
            "docs/a.png": "",
            "docs/b.md": "[back](../README.md) [picture](a.png)\n",
            "core/x.cpp": "",
        },
        [],
    ),
    (
        "a missing file, in the README and in docs/, and a link out of the repository",
        {
            "README.md": readme("[gone](docs/gone.md)\nand ![shot](docs/none.png \"title\")"),
            "docs/b.md": "[up](../../outside.md) [fine](../README.md)\n[old](performance.md#sync)\n",
        },
        [
            "README.md:3: the link docs/gone.md names no file",
            "README.md:4: the link docs/none.png names no file",
            "docs/b.md:1: the link ../../outside.md leaves the repository",
            "docs/b.md:2: the link performance.md#sync names no file",
        ],
    ),
    (
        "a third command, and the run command missing",
        {"README.md": readme(commands="## The two commands\n\n```\nmake\n```\n\n```\nscripts/test\n```\n\n```\nx\n```\n")},
        [
            "holds 3 command blocks, not 2",
            "the command scripts/run is not among the two commands",
            "'make' is neither scripts/run nor the command CI runs",
            "'x' is neither",
        ],
    ),
    (
        "CI runs another script than the README's test command",
        {"README.md": readme(), ".ci/run": CI.replace("scripts/test", "scripts/test-all"), "scripts/test-all": "#!/bin/sh\n"},
        [
            "the command scripts/test-all is not among the two commands",
            "'scripts/test' is neither scripts/run nor the command CI runs",
        ],
    ),
    (
        "no section of the two commands",
        {"README.md": readme(commands="## Commands\n\n```\nscripts/run\n```\n")},
        ['no section "## The two commands"'],
    ),
    (
        "CI hands over to nothing the check can name",
        {"README.md": readme(), ".ci/run": "#!/bin/sh\nmake check\n"},
        [".ci/run: expected one command under scripts/, found none", "'scripts/test' is neither"],
    ),
]


class CheckReadme(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp) / "repo"
                for rel, text in {**SCRIPTS, **files}.items():
                    path = root / rel
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text)
                    if rel.startswith(("scripts/", ".ci/")):
                        path.chmod(0o755)
                problems = check_readme.check(root)
                for want in expected:
                    self.assertTrue(any(want in p for p in problems), f"{want!r} not in {problems}")
                self.assertEqual(len(problems), len(expected), problems)

    def test_a_command_script_that_cannot_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            for rel, text in {**SCRIPTS, "README.md": readme()}.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(text)
            os.chmod(root / ".ci" / "run", 0o755)
            os.chmod(root / "scripts" / "test", 0o755)
            self.assertEqual(check_readme.check(root), ["scripts/run: missing or not executable"])


if __name__ == "__main__":
    unittest.main()
