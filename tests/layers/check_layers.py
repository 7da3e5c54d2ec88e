#!/usr/bin/env python3
"""Each library of the top CMakeLists.txt (luma_library) links exactly the
project libraries and the outside packages its sources include, and the
includes between libraries form no cycle. Prints every mismatch; exit 1."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
cmake = open(os.path.join(root, 'CMakeLists.txt')).read()
libs = {}
for name, folder, deps in re.findall(r'^luma_library\((\w+)\s+([^\s)]+)\s*([^)]*)\)', cmake, re.M):
    libs[name] = (folder, set(deps.split()))

# Outside packages by the include prefix that marks them.
packages = {'openssl/': {'OpenSSL::SSL', 'OpenSSL::Crypto'}, 'json/': {'JsonCpp::JsonCpp'}}


def owner(include):
    """The project library an include names, or None."""
    if not os.path.exists(os.path.join(root, 'src', include)):
        return None
    best = None
    for name, (folder, _) in libs.items():
        prefix = folder[len('src/'):] + '/'
        if include.startswith(prefix) and (best is None or len(prefix) > len(libs[best][0])):
            best = name
    return best


faults = []
included = {}
for name, (folder, deps) in libs.items():
    used, outside = set(), set()
    path = os.path.join(root, folder)
    for top, _, files in os.walk(path):
        for f in files:
            if not f.endswith(('.cpp', '.h')):
                continue
            text = open(os.path.join(top, f), errors='replace').read()
            for inc in re.findall(r'^\s*#\s*include\s*[<"]([^">]+)[">]', text, re.M):
                lib = owner(inc)
                if lib is not None:
                    if lib != name:
                        used.add(lib)
                    continue
                for prefix, targets in packages.items():
                    if inc.startswith(prefix) and not os.path.exists(os.path.join(root, 'src', inc)):
                        outside.add(prefix)
    included[name] = used
    project_deps = {d for d in deps if d in libs}
    for lib in sorted(used - project_deps):
        faults.append('%s includes %s but does not link it' % (name, lib))
    for lib in sorted(project_deps - used):
        faults.append('%s links %s but includes none of it' % (name, lib))
    for prefix, targets in packages.items():
        linked = deps & targets
        if prefix in outside and not linked:
            faults.append('%s includes %s headers but links none of %s' % (name, prefix, sorted(targets)))
        if prefix not in outside and linked:
            faults.append('%s links %s but includes no %s header' % (name, sorted(linked), prefix))


def cycle_from(start):
    stack = [(start, [start])]
    while stack:
        lib, trail = stack.pop()
        for nxt in included.get(lib, ()):
            if nxt == start:
                return trail + [start]
            if nxt not in trail:
                stack.append((nxt, trail + [nxt]))
    return None


for name in sorted(libs):
    c = cycle_from(name)
    if c:
        faults.append('include cycle: ' + ' -> '.join(c))
        break

for f in faults:
    print(f)
sys.exit(1 if faults else 0)
