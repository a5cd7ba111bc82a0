#!/usr/bin/env python3
"""Site benchmark of ZentropeCmd.

Generates a site (default 10,000 pages of about 30 KB, 20 links each, 1 % of
links broken, 1 % through redirects, a robots.txt rule) in a private folder,
serves it with build/bench/StaticSiteServer (the tests' C++ loopback server),
measures the server's own ceiling with 32 concurrent clients, then runs
ZentropeCmd twice: link-only (every rule class off, scripts not parsed) and
full check (the bundled rules, HTML parsed). For each run it prints pages/s
(checked pages / wall time), requests per page, CPU seconds and peak RSS.

    python3 bench/site-bench.py [--pages N] [--build build] [--keep]
"""
import argparse
import http.client
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WORDS = ("lamp chair table oak brass walnut wool linen light shade stand desk reading "
         "workshop crafted finish polish joint drawer shelf cabinet stool bench frame").split()


def generate(site, pages, rng):
    os.makedirs(os.path.join(site, "p"))
    os.makedirs(os.path.join(site, "private"))
    redirected = sorted(rng.sample(range(pages), max(1, pages // 100)))
    with open(os.path.join(site, "_redirects"), "w") as out:
        for j in redirected:
            out.write(f"/r/{j}.html /p/{j}.html 301\n")
    with open(os.path.join(site, "robots.txt"), "w") as out:
        out.write("User-agent: *\nDisallow: /private/\n")
    filler = []
    for _ in range(60):
        filler.append("<p>" + " ".join(rng.choice(WORDS) for _ in range(70)) + ".</p>\n")
    for i in range(pages):
        links = [f"/p/{(i + 1) % pages}.html"]
        while len(links) < 20:
            roll = rng.random()
            if roll < 0.01:
                links.append(f"/missing/{rng.randrange(pages)}.html")
            elif roll < 0.02:
                links.append(f"/r/{rng.choice(redirected)}.html")
            elif roll < 0.025:
                links.append(f"/private/{rng.randrange(100)}.html")
            else:
                links.append(f"/p/{rng.randrange(pages)}.html")
        body = "".join(f'<li><a href="{href}">Page {n}</a></li>\n' for n, href in enumerate(links))
        text = "".join(filler[(i + k) % len(filler)] for k in range(38))
        html = (f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page {i}</title>"
                f"<meta name=\"description\" content=\"Page {i} of the benchmark site\"></head>\n"
                f"<body><h1>Page {i}</h1>\n<ul>\n{body}</ul>\n{text}</body></html>\n")
        with open(os.path.join(site, "p", f"{i}.html"), "w") as out:
            out.write(html)
    shutil.copy(os.path.join(site, "p", "0.html"), os.path.join(site, "index.html"))


class Server:
    def __init__(self, program, site):
        self.process = subprocess.Popen([program, site], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        line = self.process.stdout.readline()
        match = re.match(r"port (\d+)", line)
        if not match:
            raise RuntimeError(f"the site server did not start: {line!r}")
        self.port = int(match.group(1))

    def count(self):
        self.process.stdin.write("count\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def ceiling(port, pages, seconds=3.0, clients=32):
    done = [0] * clients
    stop = time.monotonic() + seconds

    def client(n):
        rng = random.Random(n)
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        while time.monotonic() < stop:
            connection.request("GET", f"/p/{rng.randrange(pages)}.html")
            connection.getresponse().read()
            done[n] += 1
        connection.close()

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return sum(done) / (time.monotonic() - start)


def run_check(program, folder, name, port, settings_xml, environment):
    output = os.path.join(folder, name) + "/"
    os.makedirs(output)
    settings = os.path.join(folder, name + "-settings.xml")
    with open(settings, "w") as out:
        out.write(settings_xml)
    config = os.path.join(folder, name + "-config.xml")
    with open(config, "w") as out:
        out.write(f"<Site><ProcessURL>http://127.0.0.1:{port}/</ProcessURL>"
                  f"<ReportOutputPath>{output}</ReportOutputPath><PageLimit>20000</PageLimit>"
                  f"<SettingsFile>{settings}</SettingsFile><LogLevel>0</LogLevel></Site>")
    console = open(os.path.join(folder, name + "-console.xml"), "w")
    start = time.monotonic()
    child = subprocess.Popen([program, config], stdout=console, env=environment)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    console.close()
    with open(console.name) as lines:
        text = lines.read()
    checked = len(set(re.findall(r"<status percent='\d+' url='([^']+)'>", text)))
    results = re.findall(r" <class name='([^']*)' count='(\d+)'", text)
    return {
        "exit": os.waitstatus_to_exitcode(status),
        "wall": wall,
        "checked": checked,
        "cpu": usage.ru_utime + usage.ru_stime,
        "rss_mb": usage.ru_maxrss / 1024.0,
        "results": results,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=10000)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--keep", action="store_true", help="keep the private folder")
    parser.add_argument("--only", choices=("link", "full"), help="run one check only")
    args = parser.parse_args()
    program = os.path.realpath(os.path.join(args.build, "cmd", "ZentropeCmd"))
    server_program = os.path.realpath(os.path.join(args.build, "bench", "StaticSiteServer"))
    for needed in (program, server_program):
        if not os.access(needed, os.X_OK):
            sys.exit(f"site-bench.py: {needed} is missing: build ZentropeCmd and StaticSiteServer first")

    folder = tempfile.mkdtemp(prefix="zen-site-bench-")
    try:
        site = os.path.join(folder, "site")
        started = time.monotonic()
        generate(site, args.pages, random.Random(1980))
        print(f"site: {args.pages} pages in {time.monotonic() - started:.1f} s")
        for sub in ("home", "config", "data", "tmp"):
            os.makedirs(os.path.join(folder, sub))
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(folder, "home"),
                       "XDG_CONFIG_HOME": os.path.join(folder, "config"),
                       "XDG_DATA_HOME": os.path.join(folder, "data"), "TMPDIR": os.path.join(folder, "tmp")}
        server = Server(server_program, site)
        try:
            print(f"server ceiling: {ceiling(server.port, args.pages):.0f} requests/s (32 concurrent clients)")
            classes = "".join(f"<class name='{c}' state='2'/>" for c in ("ACC", "BUG", "ERR", "LEG", "SEO", "USE", "W3C"))
            runs = {
                "link": ("link-only", f"<prefs><classes>{classes}</classes><parseJavaScript>0</parseJavaScript>"
                                      f"<pageDelay>0</pageDelay></prefs>"),
                "full": ("full check", "<prefs><parseJavaScript>1</parseJavaScript><pageDelay>0</pageDelay></prefs>"),
            }
            for key, (label, settings) in runs.items():
                if args.only and key != args.only:
                    continue
                before = server.count()
                result = run_check(program, folder, key, server.port, settings, environment)
                requests = server.count() - before
                pages = result["checked"]
                print(f"{label}: exit {result['exit']}, {pages} pages in {result['wall']:.1f} s = "
                      f"{pages / result['wall']:.0f} pages/s, {requests / max(pages, 1):.2f} requests/page, "
                      f"CPU {result['cpu']:.1f} s, peak RSS {result['rss_mb']:.0f} MB; "
                      f"results {' '.join(f'{n}={c}' for n, c in result['results'])}")
        finally:
            server.stop()
    finally:
        if args.keep:
            print(f"kept {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
