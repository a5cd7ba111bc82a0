#!/usr/bin/python3
"""Checks a written report the way browsers and office tools read it.

Usage: check_report.py EXPECTED.json
The expectations name the report folder and what to expect. Prints one line per
failed check and exits 1; exits 77 when a needed tool is missing (the
caller decides whether that is a skip); 0 when every check holds.
"""
import csv
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import urllib.parse

SKIP = 77
failures = []


def fail(text):
    failures.append(text)


def need(module):
    try:
        return __import__(module)
    except ImportError:
        print("missing python module " + module)
        sys.exit(SKIP)


def html_files(folder):
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(".htm"):
                yield os.path.join(root, name)


def check_pages(expected):
    html5lib = need("html5lib")
    folder = expected["folder"]
    pages = list(html_files(folder))
    if not pages:
        fail("no .htm files in " + folder)
    for path in pages:
        rel = os.path.relpath(path, folder)
        with open(path, "rb") as handle:
            data = handle.read()
        try:
            tree = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(data)
        except Exception as error:  # html5lib raises ParseError with position
            fail("%s: not strict HTML5: %s" % (rel, error))
            continue
        if tree.find(".//script") is not None:
            fail(rel + ": has a script element")
        if tree.get("lang") in (None, ""):
            fail(rel + ": html element without lang")
        for element in tree.iter():
            for attribute in ("href", "src"):
                value = element.get(attribute)
                if value is None:
                    continue
                parts = urllib.parse.urlsplit(value)
                if parts.scheme in ("http", "https"):
                    continue
                if parts.scheme:
                    fail("%s: %s with scheme %s" % (rel, attribute, value))
                    continue
                if not parts.path:
                    continue
                target = os.path.normpath(os.path.join(os.path.dirname(path), urllib.parse.unquote(parts.path)))
                if not os.path.exists(target):
                    fail("%s: %s %s names no file" % (rel, attribute, value))
    return pages


def check_expectations(expected):
    folder = expected["folder"]
    for name, parts in expected.get("contains", {}).items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            fail(name + " missing")
            continue
        text = open(path, encoding="utf-8").read()
        for part in parts:
            if part not in text:
                fail("%s lacks %r" % (name, part))
    for name, parts in expected.get("once", {}).items():
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        for part in parts:
            if text.count(part) != 1:
                fail("%s holds %r %d times" % (name, part, text.count(part)))
            title = re.search(r"<title>(.*?)</title>", text, re.S)
            if title and part in title.group(1):
                fail("%s has %r in its title" % (name, part))


def check_csv(expected):
    path = expected.get("csv")
    if not path:
        return
    with open(path, "rb") as handle:
        raw = handle.read()
    if b"\n" in raw.replace(b"\r\n", b""):
        fail("Issues.csv has a line end other than CR LF")
    with open(path, newline="", encoding="utf-8") as handle:
        rows = list(csv.reader(handle))
    expected_header = ["URL", "Title", "Status", "Rule", "Priority", "Line", "Column", "Description"]
    if not rows or rows[0] != expected_header:
        fail("Issues.csv header %r" % (rows[:1],))
        return
    for row in expected.get("csv_rows", []):
        if row not in rows[1:]:
            fail("Issues.csv lacks row %r; has %r" % (row, rows[1:]))
    if any(len(row) != len(expected_header) for row in rows):
        fail("Issues.csv rows of another width")


def check_docx(expected):
    path = expected.get("docx")
    if not path:
        return
    docx = need("docx")
    try:
        document = docx.Document(path)
    except Exception as error:
        fail("Report.docx does not open: %s" % error)
        return
    text = "\n".join(paragraph.text for paragraph in document.paragraphs)
    for rule in expected.get("rules", []):
        if rule not in text:
            fail("Report.docx lacks " + rule)


def png_size(path):
    with open(path, "rb") as handle:
        head = handle.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


def run_browser(browser, profile, extra, url):
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--window-size=1280,1024", "--user-data-dir=" + profile, "--enable-logging=stderr",
               "--v=0"] + extra + [url]
    return subprocess.run(command, capture_output=True, timeout=120)


def check_browser(expected):
    pages = expected.get("browser_pages")
    if not pages:
        return
    browser = chromium()
    if not browser:
        print("chromium is not installed")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="zen-chromium-") as scratch:
        for index, name in enumerate(pages):
            path = os.path.join(expected["folder"], name)
            url = "file://" + urllib.parse.quote(os.path.abspath(path))
            shot = os.path.join(scratch, "shot%d.png" % index)
            profile = os.path.join(scratch, "profile%d" % index)
            result = run_browser(browser, profile, ["--screenshot=" + shot], url)
            log = result.stderr.decode("utf-8", "replace") + result.stdout.decode("utf-8", "replace")
            if result.returncode != 0:
                fail("%s: chromium exit %d: %s" % (name, result.returncode, log[-2000:]))
                continue
            for line in log.splitlines():
                if "CONSOLE" in line or "Failed to load" in line or "net::ERR_" in line:
                    fail("%s: browser log: %s" % (name, line))
            size = png_size(shot) if os.path.exists(shot) else None
            if size != (1280, 1024):
                fail("%s: screenshot size %r" % (name, size))
        dump = expected.get("dump_dom")
        if dump:
            path = os.path.join(expected["folder"], dump["page"])
            url = "file://" + urllib.parse.quote(os.path.abspath(path))
            result = run_browser(browser, os.path.join(scratch, "dump"), ["--dump-dom"], url)
            dom = result.stdout.decode("utf-8", "replace")
            for part in dump["contains"]:
                if part not in dom:
                    fail("%s: the rendered DOM lacks %r" % (dump["page"], part))


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        expected = json.load(handle)
    check_pages(expected)
    check_expectations(expected)
    check_csv(expected)
    check_docx(expected)
    check_browser(expected)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
