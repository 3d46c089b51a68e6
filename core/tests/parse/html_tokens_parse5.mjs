// Our HTML tokenizer against parse5's, the HTML standard's tokenizer as a browser-grade parser
// implements it: every input html_token_dump writes (the tokenizer's cases, the newsletters and
// the hostile snippets) goes through parse5's Tokenizer with the same text-state switches after
// each start tag, and the two token streams must be equal.
//
//   node html_tokens_parse5.mjs DUMP_PROGRAM PARSE5_FOLDER DATA_FOLDER...
//
// parse5 hands over runs of characters in several pieces (whitespace, NUL and the rest apart):
// they are joined, as ours come whole. A byte-order mark at the start is taken off first: the
// standard drops it while decoding, before tokenization, and parse5 leaves that to its caller.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [dump, parse5Folder, ...dataFolders] = process.argv.slice(2);
if (!dump || !parse5Folder) {
  console.error('usage: node html_tokens_parse5.mjs DUMP_PROGRAM PARSE5_FOLDER DATA_FOLDER...');
  process.exit(2);
}
const { Tokenizer, TokenizerMode } = await import(pathToFileURL(path.join(parse5Folder, 'dist/index.js')).href);

const modes = {
  continue: null,
  rcdata: TokenizerMode.RCDATA,
  rawtext: TokenizerMode.RAWTEXT,
  script: TokenizerMode.SCRIPT_DATA,
  plaintext: TokenizerMode.PLAINTEXT,
};

// parse5's tokens for `input`, switching after the n-th start tag as ours did after its n-th.
function parse5Tokens(input, ours) {
  const ourStarts = ours.filter((t) => t[0] === 'start');
  const tokens = [];
  let chars = null;
  let starts = 0;
  const flush = () => {
    if (chars !== null) tokens.push(['chars', chars]);
    chars = null;
  };
  const addChars = (t) => {
    chars = (chars ?? '') + t.chars;
  };
  let tokenizer = null;
  const handler = {
    onCharacter: addChars,
    onNullCharacter: addChars,
    onWhitespaceCharacter: addChars,
    onComment(t) {
      flush();
      tokens.push(['comment', t.data]);
    },
    onDoctype(t) {
      flush();
      tokens.push(['doctype', t.name, t.publicId, t.systemId, t.forceQuirks]);
    },
    onStartTag(t) {
      flush();
      const ourTag = ourStarts[starts++];
      const answer = ourTag && ourTag[1] === t.tagName ? ourTag[4] : 'continue';
      tokens.push(['start', t.tagName, t.attrs.map((a) => [a.name, a.value]), t.selfClosing, answer]);
      if (modes[answer] !== null) tokenizer.state = modes[answer];
    },
    onEndTag(t) {
      flush();
      tokens.push(['end', t.tagName]);
    },
    onEof() {
      flush();
    },
  };
  tokenizer = new Tokenizer({ sourceCodeLocationInfo: false }, handler);
  tokenizer.write(input.startsWith('\uFEFF') ? input.slice(1) : input, true);
  return tokens;
}

const entries = JSON.parse(execFileSync(dump, dataFolders, { encoding: 'utf8', maxBuffer: 1 << 28 }));
let failures = 0;
for (const e of entries) {
  const theirs = parse5Tokens(e.input, e.tokens);
  const a = e.tokens.map((t) => JSON.stringify(t));
  const b = theirs.map((t) => JSON.stringify(t));
  if (a.join('\n') === b.join('\n')) continue;
  ++failures;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) ++i;
  console.log(`DIFFERS: ${e.name} (${e.switches} switches), token ${i}`);
  console.log(`  ours:   ${a.slice(i, i + 3).join(' ') || '(end)'}`);
  console.log(`  parse5: ${b.slice(i, i + 3).join(' ') || '(end)'}`);
}
const files = new Set(entries.map((e) => e.name)).size;
console.log(`parse5 ${failures ? 'differs on ' + failures + ' of' : 'agrees on all'} ${entries.length} runs (${files} inputs)`);
process.exit(failures || entries.length < 100 ? 1 : 0);
