#!/usr/bin/env python3
"""Checks the links of the project's Markdown pages.

    check_links.py SOURCE       README.md, LEIA-ME.md and docs/*.md of SOURCE
    check_links.py --self-test  the checker against a tree of known faults

Every relative link or image must name a file or folder inside SOURCE, and a
"#anchor" a heading of the page it points at (GitHub's anchors: lower case,
punctuation dropped, spaces to hyphens, accents kept). Links to web
addresses are not followed. Code blocks and code spans are not read. The
README must link to LEIA-ME.md near its top and to every page in docs/.
"""
import os
import re
import sys
import tempfile
import urllib.parse

INLINE = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE = re.compile(r'^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$')
HTML = re.compile(r'<(?:a|img)\s[^>]*?(?:href|src)\s*=\s*"([^"]*)"', re.I)
HEADING = re.compile(r'^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
FENCE = re.compile(r'^\s{0,3}(```|~~~)')


def prose_lines(text):
    """The page's lines outside fenced code blocks, code spans blanked."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fenced:
            if fence and fence.group(1) == fenced:
                fenced = None
            continue
        if fence:
            fenced = fence.group(1)
            continue
        yield number, re.sub(r'(`+)(.+?)\1', lambda m: ' ' * len(m.group(0)), line)


def slug(heading):
    text = re.sub(r'`([^`]*)`', r'\1', heading)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = re.sub(r'<[^>]+>', '', text).strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path):
    seen = {}
    result = set()
    with open(path, encoding='utf-8') as page:
        for _, line in prose_lines(page.read()):
            heading = HEADING.match(line)
            if not heading:
                continue
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f'{base}-{count}')
    return result


def links(text):
    for number, line in prose_lines(text):
        for pattern in (INLINE, HTML):
            for match in pattern.finditer(line):
                yield number, match.group(1)
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1)


def check_page(root, page):
    """Problems of one page, as 'page:line: text'; and the files it links."""
    problems = []
    linked = set()
    with open(page, encoding='utf-8') as f:
        text = f.read()
    name = os.path.relpath(page, root)
    for number, target in links(text):
        where = f'{name}:{number}'
        if not target:
            problems.append(f'{where}: empty link')
            continue
        if re.match(r'^[a-zA-Z][a-zA-Z0-9+.-]*:', target) or target.startswith('//'):
            continue
        path, _, fragment = target.partition('#')
        path = urllib.parse.unquote(path.split('?', 1)[0])
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if os.path.isabs(path):
            problems.append(f'{where}: {target}: absolute path')
            continue
        if os.path.relpath(resolved, root).startswith('..'):
            problems.append(f'{where}: {target}: outside the source tree')
            continue
        if not os.path.exists(resolved):
            problems.append(f'{where}: {target}: no such file')
            continue
        linked.add(os.path.realpath(resolved))
        if fragment and resolved.endswith('.md'):
            if urllib.parse.unquote(fragment) not in anchors(resolved):
                problems.append(f'{where}: {target}: no heading #{fragment} in {os.path.relpath(resolved, root)}')
    return problems, linked, text


def check(root):
    root = os.path.realpath(root)
    readme = os.path.join(root, 'README.md')
    docs = os.path.join(root, 'docs')
    pages = [readme, os.path.join(root, 'LEIA-ME.md')]
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md')) if os.path.isdir(docs) else []
    problems = []
    for page in pages:
        if not os.path.isfile(page):
            problems.append(f'{os.path.relpath(page, root)}: missing')
            continue
        found, linked, text = check_page(root, page)
        problems += found
        if page == readme:
            head = '\n'.join(text.splitlines()[:5])
            if not re.search(r'\]\(\s*<?LEIA-ME\.md', head):
                problems.append('README.md: no link to LEIA-ME.md in its first lines')
            for other in pages[2:]:
                if os.path.realpath(other) not in linked:
                    problems.append(f'README.md: does not link {os.path.relpath(other, root)}')
    return problems


def self_test():
    """Each fault of a made-up tree must be reported, and nothing else."""
    pages = {
        'README.md': '# T\n\n[pt](LEIA-ME.md)\n\n## Good, one: two\n\n'
                     '[a](docs/a.md) [b](docs/a.md#the-part) [self](#good-one-two) [web](https://example.org/x)\n'
                     '![pic](docs/pic.png) [mail](mailto:a@example.org)\n'
                     '[gone](docs/gone.md)\n'                     # fault: no such file
                     '[bad anchor](docs/a.md#nowhere)\n'          # fault: no such heading
                     '`[code](nowhere.md)`\n\n'
                     '```\n[fenced](nowhere.md)\n```\n\n'
                     '[ref]: docs/missing.png\n',                 # fault: no such file
        'LEIA-ME.md': '# T\n\n## Solução de problemas\n\n[ok](#solução-de-problemas) [up](../outside.md)\n'
                      '<img src="docs/none.png">\n',              # faults: outside, no such file
        'docs/a.md': '# A\n\n## The part\n\n[back](../README.md#good-one-two) [dup](#a-1)\n\n# A\n',
        'docs/orphan.md': '# Orphan\n\n[ok](a.md)\n',             # fault: not linked from the README
        'docs/pic.png': '',
    }
    expected = [
        'README.md:9: docs/gone.md: no such file',
        'README.md:10: docs/a.md#nowhere: no heading #nowhere in docs/a.md',
        'README.md:17: docs/missing.png: no such file',
        'README.md: does not link docs/orphan.md',
        'LEIA-ME.md:5: ../outside.md: outside the source tree',
        'LEIA-ME.md:6: docs/none.png: no such file',
    ]
    with tempfile.TemporaryDirectory() as root:
        for name, text in pages.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), 'w', encoding='utf-8') as f:
                f.write(text)
        got = check(root)
        # No link to LEIA-ME.md at the README's top is a fault too.
        with open(os.path.join(root, 'README.md'), 'w', encoding='utf-8') as f:
            f.write('# T\n\n\n\n\n\n[pt](LEIA-ME.md) [a](docs/a.md) [o](docs/orphan.md)\n')
        untied = [line for line in check(root) if line.startswith('README.md')]
    fail = 0
    for line in sorted(set(expected) - set(got)):
        print(f'not reported: {line}', file=sys.stderr)
        fail = 1
    for line in sorted(set(got) - set(expected)):
        print(f'reported wrongly: {line}', file=sys.stderr)
        fail = 1
    if untied != ['README.md: no link to LEIA-ME.md in its first lines']:
        print(f'README without LEIA-ME.md at its top gave: {untied}', file=sys.stderr)
        fail = 1
    return fail


def main():
    if sys.argv[1:] == ['--self-test']:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for line in problems:
        print(line, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
