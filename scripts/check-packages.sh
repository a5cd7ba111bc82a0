#!/usr/bin/env bash
# Checks that a fresh machine gets every system file the build used: each
# header the compiler read and each library the linker took (outside the
# source and build trees) must belong to a package in the Depends/Pre-Depends
# closure of the package list, as apt installs it with --no-install-recommends.
# What happens to be installed on this machine does not count.
#
#   bash scripts/check-packages.sh [--build DIR] [--packages FILE]
#
# The package list (names separated by blanks or new lines) comes from FILE,
# or from standard input when FILE is "-"; by default from
# `bash scripts/install-deps.sh --print`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
list_file=""
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --packages) list_file="$2"; shift 2 ;;
    *) echo "check-packages.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ -z "$list_file" ]]; then
  packages="$(bash scripts/install-deps.sh --print)"
elif [[ "$list_file" == - ]]; then
  packages="$(cat)"
else
  packages="$(cat "$list_file")"
fi
exec python3 - "$PWD" "$build" "$packages" <<'PY'
import os, subprocess, sys

source = os.path.realpath(sys.argv[1])
build = os.path.realpath(sys.argv[2])
wanted = sys.argv[3].split()
if not os.path.isfile(os.path.join(build, "build.ninja")):
    sys.exit(f"check-packages.sh: no build in {build}: build first")

def inside_trees(path):
    real = os.path.realpath(path)
    return any(real == t or real.startswith(t + "/") for t in (source, build))

def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)

# Headers: ninja's recorded dependencies of every object.
files = {}  # path -> what it is, for the message
deps = run(["ninja", "-C", build, "-t", "deps"], check=True).stdout
for line in deps.splitlines():
    if line.startswith("    "):
        path = line.strip()
        if path.startswith("/") and not inside_trees(path):
            files.setdefault(os.path.normpath(path), "header")

# Libraries: the link lines.
def library_of(name):
    for suffix in (".so", ".a"):
        found = run(["g++", f"-print-file-name=lib{name}{suffix}"]).stdout.strip()
        if found.startswith("/") and os.path.exists(found):
            return found
    return None

commands = run(["ninja", "-C", build, "-t", "commands"], check=True).stdout
for line in commands.splitlines():
    if " -o " not in line or " -c " in line or (" -shared" not in line and "-Wl," not in line and ".a " not in line and ".so" not in line and " -l" not in line):
        continue
    for token in line.split():
        if token.startswith("-l") and len(token) > 2:
            path = library_of(token[2:])
            if path and not inside_trees(path):
                files.setdefault(os.path.normpath(path), "library")
        elif token.startswith("/") and (token.endswith(".so") or ".so." in token or token.endswith(".a")):
            if not inside_trees(token):
                files.setdefault(os.path.normpath(token), "library")

# Owners, by the path, its real path and its merged-/usr twin.
def candidates(path):
    seen = [path, os.path.realpath(path)]
    for p in list(seen):
        if p.startswith("/usr/"):
            seen.append(p[4:])
        else:
            seen.append("/usr" + p)
    out = []
    for p in seen:
        if p not in out:
            out.append(p)
    return out

def owners_of(paths):
    found = {}
    if not paths:
        return found
    result = run(["dpkg", "-S"] + sorted(paths))
    for line in result.stdout.splitlines():
        if ": " not in line:
            continue
        names, path = line.split(": ", 1)
        if path in paths:
            found[path] = [n.strip().split(":")[0] for n in names.split(",")]
    return found

owner = {}
tries = {f: candidates(f) for f in files}
for round_ in range(max(len(c) for c in tries.values()) if tries else 0):
    ask = {c[round_] for f, c in tries.items() if f not in owner and round_ < len(c)}
    got = owners_of(ask)
    for f, c in tries.items():
        if f not in owner and round_ < len(c) and c[round_] in got:
            owner[f] = got[c[round_]]

# The closure apt installs: every Depends and Pre-Depends, the first member of
# each alternative group, a virtual package by its first provider.
graph = {}
text = run(["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
            "--no-breaks", "--no-replaces", "--no-enhances"] + wanted).stdout
current = None
previous_alternative = False
pending_virtual = None
providers = {}
for line in text.splitlines():
    if not line.startswith(" "):
        current = line.strip()
        graph.setdefault(current, [])
        previous_alternative = False
        pending_virtual = None
        continue
    stripped = line.strip()
    if line.startswith("    ") and pending_virtual is not None:
        providers.setdefault(pending_virtual, []).append(stripped)
        continue
    alternative = stripped.startswith("|")
    stripped = stripped.lstrip("|")
    kind, _, target = stripped.partition(": ")
    pending_virtual = None
    if kind not in ("Depends", "PreDepends"):
        previous_alternative = False
        continue
    first = not previous_alternative
    previous_alternative = alternative
    if target.startswith("<"):
        target = target.strip("<>")
        pending_virtual = target.split(":")[0] if first else None
        if first:
            graph[current].append(("virtual", target.split(":")[0]))
        continue
    if first:
        graph[current].append(("real", target.split(":")[0]))

closure = set()
todo = list(wanted)
while todo:
    name = todo.pop()
    if name in closure:
        continue
    closure.add(name)
    for kind, target in graph.get(name, []):
        if kind == "virtual":
            choices = providers.get(target, [])
            if choices:
                todo.append(choices[0].split(":")[0])
        else:
            todo.append(target)

missing = {}
for f, names in sorted(owner.items()):
    if not any(n in closure for n in names):
        missing.setdefault(names[0], []).append(f)
unowned = sorted(f for f in files if f not in owner)
for f in unowned:
    print(f"check-packages.sh: {f} belongs to no package (used by the build as a {files[f]})", file=sys.stderr)
if missing:
    for package, used in sorted(missing.items()):
        shown = ", ".join(os.path.basename(f) for f in used[:3]) + (" ..." if len(used) > 3 else "")
        verb = "belongs" if len(used) == 1 else "belong"
        print(f"{shown} {verb} to {package}, which scripts/install-deps.sh does not install", file=sys.stderr)
    sys.exit(1)
print(f"check-packages.sh: {len(owner)} system files of the build, all from the listed packages")
PY
