#!/usr/bin/env python3
"""The command blocks the docs give for building and installing, as written.

    doc_blocks.py SOURCE OUTDIR   writes OUTDIR/NAME.sh for each NAME of RUN
    doc_blocks.py --self-test

A block is marked by an HTML comment on the line before its fence:

    <!-- cleanroom: from-source -->
    ```sh
    ./scripts/build.sh
    ```

RUN names the blocks tests/packaging/cleanroom_docs.sh runs, which checks
that it ran each. Fails when a NAME is marked nowhere in README.md or docs/building.md (a block
that went), when a marker names no NAME (a block nothing runs), when a marker
is not followed by a fence, and when the copies of one block disagree in
their commands: README.md and LEIA-ME.md carry the same blocks, comments
aside, and a block in both README.md and docs/building.md is the same there.
"""
import os
import re
import sys
import tempfile

RUN = ('sudo', 'pt-br-locale', 'deb-install-bookworm', 'deb-purge', 'from-source', 'from-source-uninstall',
       'package-build')
DOCS = ('README.md', 'LEIA-ME.md', 'docs/building.md')
# Where a block is run from: the first of these that has it.
HOMES = ('README.md', 'docs/building.md')
MARKER = re.compile(r'^<!--\s*cleanroom:\s*([a-z0-9-]+)\s*-->\s*$')
FENCE = re.compile(r'^(\s*)```(sh|console|bash)?\s*$')


def blocks_of(text, where):
    """{name: block text} of one file, and the faults found reading it."""
    found, faults = {}, []
    lines = text.split('\n')
    i = 0
    while i < len(lines):
        marker = MARKER.match(lines[i].strip())
        i += 1
        if not marker:
            continue
        name = marker.group(1)
        fence = FENCE.match(lines[i]) if i < len(lines) else None
        if not fence or fence.group(2) not in ('sh', 'bash'):
            faults.append(f'{where}:{i}: marker "{name}" is not followed by a ```sh fence')
            continue
        indent = fence.group(1)
        body = []
        i += 1
        while i < len(lines) and not re.match(r'^\s*```\s*$', lines[i]):
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i == len(lines):
            faults.append(f'{where}: block "{name}" has no closing fence')
            break
        i += 1
        if name in found:
            faults.append(f'{where}: block "{name}" is marked twice')
        found[name] = '\n'.join(body) + '\n'
    return found, faults


def commands(block):
    """The block without its comments and blank lines: what the shell runs."""
    out = []
    for line in block.split('\n'):
        line = re.sub(r'(^|\s)#.*$', '', line).rstrip()
        if line:
            out.append(line)
    return out


def collect(source, names):
    """{name: text to run} and the faults."""
    per_doc, faults = {}, []
    for doc in DOCS:
        path = os.path.join(source, doc)
        if not os.path.exists(path):
            faults.append(f'{doc}: missing')
            continue
        with open(path, encoding='utf-8') as f:
            per_doc[doc], more = blocks_of(f.read(), doc)
        faults += more
    wanted = set(names)
    for doc, found in per_doc.items():
        for name in sorted(set(found) - wanted):
            faults.append(f'{doc}: block "{name}" is marked but not run by the check')
    readme, leiame = per_doc.get('README.md', {}), per_doc.get('LEIA-ME.md', {})
    for name in sorted(set(readme) ^ set(leiame)):
        faults.append(f'block "{name}" is marked in {"README.md" if name in readme else "LEIA-ME.md"} only')
    chosen = {}
    for name in names:
        copies = {doc: found[name] for doc, found in per_doc.items() if name in found}
        home = next((doc for doc in HOMES if doc in copies), None)
        if home is None:
            faults.append(f'block "{name}" is gone from README.md and docs/building.md')
            continue
        chosen[name] = copies[home]
        for doc, text in copies.items():
            if commands(text) != commands(copies[home]):
                faults.append(f'block "{name}" differs between {home} and {doc}:\n'
                              + ''.join(f'    {doc}: {line}\n' for line in commands(text))
                              + ''.join(f'    {home}: {line}\n' for line in commands(copies[home])))
    return chosen, faults


def self_test():
    fence = '```'
    cases = [
        ('a block', {'README.md': f'<!-- cleanroom: a -->\n{fence}sh\necho a  # say a\n{fence}\n',
                     'LEIA-ME.md': f'<!-- cleanroom: a -->\n{fence}sh\necho a  # diga a\n{fence}\n'},
         ['a'], []),
        ('an indented block in a list', {'README.md': f'- x\n\n  <!-- cleanroom: a -->\n  {fence}sh\n  echo a\n  {fence}\n',
                                         'LEIA-ME.md': f'<!-- cleanroom: a -->\n{fence}sh\necho a\n{fence}\n'},
         ['a'], []),
        ('a block gone', {'README.md': 'nothing\n'}, ['a'], ['gone from']),
        ('a block nothing runs', {'README.md': f'<!-- cleanroom: b -->\n{fence}sh\nb\n{fence}\n',
                                  'LEIA-ME.md': f'<!-- cleanroom: b -->\n{fence}sh\nb\n{fence}\n'},
         [], ['not run by the check']),
        ('Portuguese out of step', {'README.md': f'<!-- cleanroom: a -->\n{fence}sh\necho a\n{fence}\n',
                                    'LEIA-ME.md': f'<!-- cleanroom: a -->\n{fence}sh\necho b\n{fence}\n'},
         ['a'], ['differs']),
        ('Portuguese without it', {'README.md': f'<!-- cleanroom: a -->\n{fence}sh\necho a\n{fence}\n'},
         ['a'], ['README.md only']),
        ('no fence after the marker', {'docs/building.md': '<!-- cleanroom: a -->\ntext\n'},
         ['a'], ['not followed by', 'gone from']),
        ('a console fence', {'docs/building.md': f'<!-- cleanroom: a -->\n{fence}console\n$ a\n{fence}\n'},
         ['a'], ['not followed by']),
    ]
    failed = 0
    for title, files, names, want in cases:
        with tempfile.TemporaryDirectory() as source:
            os.makedirs(os.path.join(source, 'docs'))
            for doc in DOCS:
                with open(os.path.join(source, doc), 'w', encoding='utf-8') as f:
                    f.write(files.get(doc, ''))
            chosen, faults = collect(source, names)
        text = '\n'.join(faults)
        if (not want and faults) or any(w not in text for w in want):
            print(f'self-test "{title}": faults {faults!r}, wanted {want!r}', file=sys.stderr)
            failed = 1
        if not want and chosen.get('a', 'echo a\n').split('#')[0].strip() != 'echo a':
            print(f'self-test "{title}": block read as {chosen!r}', file=sys.stderr)
            failed = 1
    return failed


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, outdir = argv[1], argv[2]
    chosen, faults = collect(source, RUN)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    os.makedirs(outdir, exist_ok=True)
    for name, text in chosen.items():
        with open(os.path.join(outdir, name + '.sh'), 'w', encoding='utf-8') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
