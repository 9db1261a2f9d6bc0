#!/usr/bin/env python3
"""Checks gallery pages without a browser.

    page-check.py [--hashes-only] PAGE...

For every page: its Content-Security-Policy names the SHA-256 of the exact
text of its one style element and its one script element (else the browser
would apply and run neither), and, unless --hashes-only, html5lib's parser
(Debian's python3-html5lib) reads it without a single parse error. Exit code
0 when every page passed.
"""
import base64
import hashlib
import re
import sys


def element_text(page, tag):
    found = re.findall(rb"<" + tag + rb">(.*?)</" + tag + rb">", page, re.S)
    return found


def check_hashes(path, page):
    failures = []
    policies = re.findall(rb'<meta http-equiv="Content-Security-Policy" content="([^"]*)">', page)
    if len(policies) != 1:
        return ["%s: %d policies, expected 1" % (path, len(policies))]
    directives = {}
    for directive in policies[0].decode("ascii").split(";"):
        words = directive.split()
        if words:
            directives[words[0]] = words[1:]
    for tag, directive in ((b"style", "style-src"), (b"script", "script-src")):
        texts = element_text(page, tag)
        if len(texts) != 1:
            failures.append("%s: %d %s elements, expected 1" % (path, len(texts), tag.decode()))
            continue
        digest = base64.b64encode(hashlib.sha256(texts[0]).digest()).decode("ascii")
        want = ["'sha256-%s'" % digest]
        if directives.get(directive) != want:
            failures.append("%s: %s is %s, the %s element's text has %s"
                            % (path, directive, directives.get(directive), tag.decode(), want[0]))
    return failures


def check_parse(path, page):
    import html5lib

    parser = html5lib.HTMLParser(strict=False)
    parser.parse(page, transport_encoding="utf-8")
    return ["%s: line %d column %d: %s %s" % (path, line, column, error, data or "")
            for (line, column), error, data in parser.errors]


def main(argv):
    hashes_only = "--hashes-only" in argv
    paths = [a for a in argv if a != "--hashes-only"]
    if not paths:
        print(__doc__)
        return 2
    failures = []
    for path in paths:
        with open(path, "rb") as f:
            page = f.read()
        found = check_hashes(path, page)
        if not hashes_only:
            found += check_parse(path, page)
        failures += found
        print("%s: %s" % (path, "%d problems" % len(found) if found else "ok"))
    for failure in failures[:20]:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
