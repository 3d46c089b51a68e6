#!/usr/bin/env python3
"""The front end's layout check on tiny source trees: what it lets through and what it names."""
import importlib.machinery
import importlib.util
import pathlib
import sys
import tempfile
import unittest

_loader = importlib.machinery.SourceFileLoader("check_ui_layout", str(pathlib.Path(__file__).with_name("check_ui_layout")))
_spec = importlib.util.spec_from_loader("check_ui_layout", _loader)
check_ui_layout = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_ui_layout)

LAYERS = ["lib", "frame", "test-support", "app"]

# (what the tree shows, its files under ui/src, the problems expected: each a substring of one line)
CASES = [
    (
        "imports down, sideways within a folder, packages, css and the entry on top",
        {
            "lib/a.ts": 'import { h } from "preact";\nexport const a = 1;\n',
            "lib/b.ts": 'import { a } from "./a";\nimport "./b.css";\nexport const b = a;\n',
            "lib/b.css": "",
            "lib/index.ts": 'export { a } from "./a";\n',
            "frame/f.ts": 'import { a } from "../lib";\nexport const f = a;\n',
            "app/Root.tsx": 'import {\n  f,\n} from "../frame/f";\nexport const r = f;\n',
            "main.tsx": 'import { r } from "./app/Root";\nvoid import("./lib/b");\n',
        },
        [],
    ),
    (
        "an import that points up, a type-only one too",
        {
            "lib/a.ts": 'import { r } from "../app/Root";\nexport const a = r;\n',
            "lib/b.ts": 'import type { R } from "../frame/f";\nexport type B = R;\n',
            "frame/f.ts": "export type R = number;\n",
            "app/Root.tsx": "export const r = 1;\n",
        },
        ['lib/a.ts: "../app/Root" points up (lib sits below app)', 'lib/b.ts: "../frame/f" points up (lib sits below frame)'],
    ),
    (
        "two files that import each other",
        {
            "lib/a.ts": 'import { b } from "./b";\nexport const a = () => b;\n',
            "lib/b.ts": 'import type { A } from "./a";\nexport const b = 1;\n',
        },
        ["an import circle between files: ui/src/lib/a.ts, ui/src/lib/b.ts"],
    ),
    (
        "a longer circle through an index, across folders",
        {
            "lib/a.ts": 'import { f } from "../frame";\nexport const a = f;\n',
            "frame/index.ts": 'export { f } from "./f";\n',
            "frame/f.ts": 'import { a } from "../lib/a";\nexport const f = a;\n',
        },
        [
            '"../frame" points up',
            "an import circle between files: ui/src/frame/f.ts, ui/src/frame/index.ts, ui/src/lib/a.ts",
            "an import circle between folders: frame, lib",
        ],
    ),
    (
        "folders in a circle through different files",
        {
            "lib/a.ts": 'import { r } from "../app/r";\nexport const a = r;\n',
            "lib/b.ts": "export const b = 1;\n",
            "app/r.ts": 'import { b } from "../lib/b";\nexport const r = b;\n',
        },
        ['"../app/r" points up', "an import circle between folders: app, lib"],
    ),
    (
        "a test may reach up and use test support; production code may not use test support",
        {
            "lib/a.ts": "export const a = 1;\n",
            "lib/a.test.ts": 'import { r } from "../app/Root";\nimport { kit } from "../test-support/kit";\n',
            "test-support/kit.ts": 'import { a } from "../lib/a";\nexport const kit = a;\n',
            "app/Root.tsx": 'import { kit } from "../test-support/kit";\nexport const r = kit;\n',
        },
        ['app/Root.tsx: "../test-support/kit" is test support'],
    ),
    (
        "a folder outside the list and an import of a missing file",
        {
            "extra/x.ts": 'import { gone } from "../lib/gone";\n',
        },
        ["ui/src/extra: a folder not listed in UI_LAYERS", 'ui/src/extra/x.ts: "../lib/gone" names no file under ui/src'],
    ),
    (
        "commented-out imports are not imports",
        {
            "lib/a.ts": '// import { r } from "../app/Root";\n/* import "../app/Root"; */\nexport const a = 1;\n',
            "app/Root.tsx": "export const r = 1;\n",
        },
        [],
    ),
]


class CheckUiLayoutTest(unittest.TestCase):
    def test_cases(self):
        for name, tree, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                for rel, text in tree.items():
                    path = root / "ui" / "src" / rel
                    path.parent.mkdir(parents=True, exist_ok=True)
                    path.write_text(text)
                problems = check_ui_layout.check(root, LAYERS)
                for want in expected:
                    self.assertTrue(any(want in p for p in problems), f"{want!r} not in {problems}")
                self.assertEqual(len(problems), len(expected), problems)


if __name__ == "__main__":
    sys.exit(unittest.main())
