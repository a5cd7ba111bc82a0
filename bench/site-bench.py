#!/usr/bin/env python3
"""Site benchmark of ZentropeCmd.

Generates a site (default 10,000 pages of about 30 KB, 20 links each, 1 % of
links broken, 1 % through redirects, a robots.txt rule) in a private folder,
serves it with nginx (Debian's nginx-light, started on a free loopback port with
a private configuration and stopped after; build/bench/StaticSiteServer, the
tests' C++ loopback server, when nginx is missing), measures the server's own
ceiling with 8 client processes, then runs
ZentropeCmd twice: link-only (every rule class off, scripts not parsed) and
full check (the bundled rules, HTML parsed). For each run it prints pages/s
(checked pages / wall time), requests per page, CPU seconds and peak RSS, with
the crawl's own peak (up to "Generating results") beside the whole run's.
One link in ten carries a #fragment, as on real sites.

    python3 bench/site-bench.py [--pages N] [--build build] [--keep]
"""
import argparse
import http.client
import multiprocessing
import os
import random
import re
import shutil
import statistics
import socket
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
            elif roll < 0.125:
                links.append(f"/p/{rng.randrange(pages)}.html#s{rng.randrange(4)}")
            else:
                links.append(f"/p/{rng.randrange(pages)}.html")
        body = "".join(f'<li><a href="{href}">Page {n}</a></li>\n' for n, href in enumerate(links))
        text = "".join((f'<h2 id="s{k // 10}">Part {k // 10}</h2>\n' if k % 10 == 0 else "") +
                       filler[(i + k) % len(filler)] for k in range(38))
        html = (f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page {i}</title>"
                f"<meta name=\"description\" content=\"Page {i} of the benchmark site\"></head>\n"
                f"<body><h1>Page {i}</h1>\n<ul>\n{body}</ul>\n{text}</body></html>\n")
        with open(os.path.join(site, "p", f"{i}.html"), "w") as out:
            out.write(html)
    shutil.copy(os.path.join(site, "p", "0.html"), os.path.join(site, "index.html"))


class CppServer:
    def __init__(self, program, site):
        self.process = subprocess.Popen([program, site], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        line = self.process.stdout.readline()
        match = re.match(r"port (\d+)", line)
        if not match:
            raise RuntimeError(f"the site server did not start: {line!r}")
        self.port = int(match.group(1))
        self.name = "StaticSiteServer"

    def count(self):
        self.process.stdin.write("count\n")
        self.process.stdin.flush()
        return int(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NginxServer:
    """nginx on a free loopback port, private configuration, one access-log line a request."""

    def __init__(self, program, site, folder):
        self.folder = os.path.join(folder, "nginx")
        os.makedirs(os.path.join(self.folder, "temp"))
        self.log = os.path.join(self.folder, "access.log")
        self.name = "nginx"
        for attempt in range(5):
            self.port = free_port()
            config = os.path.join(self.folder, "nginx.conf")
            with open(config, "w") as out:
                out.write(f"""daemon off;
worker_processes 4;
pid {self.folder}/nginx.pid;
error_log {self.folder}/error.log;
events {{ worker_connections 1024; }}
http {{
    types {{ text/html html htm; text/plain txt; text/css css; image/png png; }}
    default_type application/octet-stream;
    log_format bench '$msec $request_method $request_uri $status';
    access_log {self.log} bench;
    client_body_temp_path {self.folder}/temp;
    proxy_temp_path {self.folder}/temp;
    fastcgi_temp_path {self.folder}/temp;
    uwsgi_temp_path {self.folder}/temp;
    scgi_temp_path {self.folder}/temp;
    sendfile on;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{self.port};
        root {site};
        absolute_redirect off;
        location /r/ {{ rewrite ^/r/(\\d+)\\.html$ /p/$1.html permanent; }}
    }}
}}
""")
            self.process = subprocess.Popen([program, "-c", config, "-p", self.folder],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return
                except OSError:
                    if self.process.poll() is not None:
                        break
                    time.sleep(0.05)
            self.stop()
        raise RuntimeError("nginx did not start")

    def count(self):
        try:
            with open(self.log, "rb") as lines:
                return sum(1 for _ in lines)
        except FileNotFoundError:
            return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)


def make_server(build, site, folder):
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
    if nginx:
        return NginxServer(nginx, site, folder)
    program = os.path.realpath(os.path.join(build, "bench", "StaticSiteServer"))
    if not os.access(program, os.X_OK):
        sys.exit(f"site-bench.py: neither nginx nor {program}: install nginx-light or build StaticSiteServer")
    return CppServer(program, site)


def ceiling_client(port, pages, seconds, n, clients):
    """Requests/s of one process keeping `clients` connections busy in turn."""
    rng = random.Random(n)
    connections = [http.client.HTTPConnection("127.0.0.1", port, timeout=10) for _ in range(clients)]
    done = 0
    start = time.monotonic()
    stop = start + seconds
    while time.monotonic() < stop:
        for connection in connections:
            connection.request("GET", f"/p/{rng.randrange(pages)}.html")
            connection.getresponse().read()
            done += 1
    elapsed = time.monotonic() - start
    for connection in connections:
        connection.close()
    return done / elapsed


def ceiling(port, pages, seconds=3.0, processes=8, clients=4):
    with multiprocessing.Pool(processes) as pool:
        return sum(pool.starmap(ceiling_client, [(port, pages, seconds, n, clients) for n in range(processes)]))


def run_check(program, folder, name, port, settings_xml, environment, perf=None):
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
    command = [program, config]
    if perf:
        command = ["perf", "record", "--call-graph", "dwarf,16384", "-F", "400", "-o", f"{perf}-{name}.data", "--"] + command
    child = subprocess.Popen(command, stdout=console, env=environment)
    crawl_rss = [0]
    if not perf:
        # The crawl's own peak, up to the console's "Generating results": what
        # the report phase adds shows against the whole run's peak.
        def watch():
            marker = b"Generating results"
            seen = 0
            while child.poll() is None:
                try:
                    with open(console.name, "rb") as lines:
                        lines.seek(max(0, seen - len(marker)))
                        text = lines.read()
                        seen += len(text) - min(seen, len(marker))
                        if marker in text:
                            return
                    with open(f"/proc/{child.pid}/status") as status_lines:
                        for line in status_lines:
                            if line.startswith("VmRSS:"):
                                crawl_rss[0] = max(crawl_rss[0], int(line.split()[1]))
                except OSError:
                    pass
                time.sleep(0.2)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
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
        "crawl_rss_mb": crawl_rss[0] / 1024.0,
        "results": results,
    }


def report(label, result):
    pages = result["checked"]
    print(f"{label}: exit {result['exit']}, {pages:.0f} pages in {result['wall']:.1f} s = "
          f"{pages / result['wall']:.0f} pages/s, {result['requests'] / max(pages, 1):.3f} requests/page, "
          f"CPU {result['cpu']:.1f} s, peak RSS {result['rss_mb']:.0f} MB "
          f"(crawl {result['crawl_rss_mb']:.0f} MB); "
          f"results {' '.join(f'{n}={c}' for n, c in result['results'])}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=10000)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--keep", action="store_true", help="keep the private folder")
    parser.add_argument("--program", help="the ZentropeCmd to measure (default: the build's)")
    parser.add_argument("--preload", help="a shared library to preload into ZentropeCmd (an allocator, say)")
    parser.add_argument("--perf", help="record a profile of each run to PERF-NAME.data (perf record, DWARF call graphs)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each check; the medians are printed")
    parser.add_argument("--only", choices=("link", "full"), help="run one check only")
    args = parser.parse_args()
    program = os.path.realpath(args.program or os.path.join(args.build, "cmd", "ZentropeCmd"))
    if not os.access(program, os.X_OK):
        sys.exit(f"site-bench.py: {program} is missing: build ZentropeCmd first")

    folder = tempfile.mkdtemp(prefix="zen-site-bench-")
    # nginx's workers, run as root, read the site as another user.
    os.chmod(folder, 0o755)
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
        if args.preload:
            environment["LD_PRELOAD"] = args.preload
        server = make_server(args.build, site, folder)
        try:
            print(f"server ceiling ({server.name}): {ceiling(server.port, args.pages):.0f} requests/s "
                  f"(8 client processes)")
            classes = "".join(f"<class name='{c}' state='2'/>" for c in ("ACC", "BUG", "ERR", "LEG", "SEO", "USE", "W3C"))
            runs = {
                "link": ("link-only", f"<prefs><classes>{classes}</classes><parseJavaScript>0</parseJavaScript>"
                                      f"<pageDelay>0</pageDelay></prefs>"),
                "full": ("full check", "<prefs><parseJavaScript>1</parseJavaScript><pageDelay>0</pageDelay></prefs>"),
            }
            for key, (label, settings) in runs.items():
                if args.only and key != args.only:
                    continue
                rows = []
                for run in range(args.runs):
                    before = server.count()
                    result = run_check(program, folder, f"{key}{run}", server.port, settings, environment, args.perf)
                    result["requests"] = server.count() - before
                    rows.append(result)
                    report(label if args.runs == 1 else f"{label} run {run + 1}", result)
                if args.runs > 1:
                    middle = {field: statistics.median(row[field] for row in rows)
                              for field in ("wall", "checked", "cpu", "rss_mb", "crawl_rss_mb", "requests")}
                    middle.update(exit=rows[-1]["exit"], results=rows[-1]["results"])
                    report(f"{label} median of {args.runs}", middle)
        finally:
            server.stop()
    finally:
        if args.keep:
            print(f"kept {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
