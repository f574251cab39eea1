#!/usr/bin/env python3
"""The resources API of the local test server:

    GET /api/resources/{type}/{keys}/{platform}/latest
    GET /api/resources/{type}/{keys}/latest            (no platform word)

{keys} is a list of SKUs or product ids separated by ";" (it arrives percent-encoded
as %3B; the server decodes the path). The answer is {"resources": [...]}: one product
object per key that the catalogue knows, in the order of the keys; unknown keys are
left out.

Where the catalogue comes from (read again on every request, so a test may rewrite it
between requests):
  1. the file named by --catalogue (command-line front below), else
  2. "resources.json" in the served root, else
  3. a releases folder: every "<root>/<folder>/release.json" is one product.

Catalogue file:
    {
      "affinity_header": "Api-Affinity",          optional; the header that carries the affinity
      "products": [
        {
          "type": "soft",                         optional, default "soft"
          "affinity": "staging",                  optional: served only to requests whose affinity
                                                  header has this value, and then preferred over
                                                  the entry without "affinity" for the same key
          "platform": "windows",                  optional: served only for this platform word
          "file": "ABC/setup.exe",                optional, below the served root: gives
                                                  "permalink" (on this server), "size" and
                                                  "checksum" (MD5) unless the entry sets them
          "product_sku": "ABC", "product_id": 42, "version": "2.0", ...
                                                  every other member goes into the answer as it is
          "components": [{"file": "ABC/lib.dat", "name": "lib", "kind": "data", "hash": "h1"}]
                                                  a component's "file" works like the product's
        }
      ],
      "faults": {"soft": {"status": 500, "body": "..."}, "*": {"body": "not json"}}
                                                  optional, by type ("*": every type): the request
                                                  is answered with this status (default 200) and
                                                  body instead of the catalogue
    }

Releases folder entry, "<root>/<folder>/release.json": the same members as a catalogue
product; "product_sku" defaults to the folder's name, "type" to "soft", and "file" (relative
to the product's folder) to the one other file in that folder.

Command-line front (serves a releases folder for a demo; Ctrl+C stops it):
    python3 resources_api.py --releases DIR [--port N] [--catalogue FILE] [--quiet]
It prints "PORT <n>" and "READY" like server.py; installers are downloaded from the
same server.
"""

import hashlib
import json
import os
import threading
import urllib.parse

PREFIX = "/api/resources/"
DEFAULT_AFFINITY_HEADER = "Api-Affinity"
CATALOGUE_NAME = "resources.json"
RELEASE_NAME = "release.json"

# Members of a catalogue entry that steer the server and are not part of the answer.
_CONTROL_MEMBERS = ("type", "affinity", "platform", "file")

_catalogue_file = None  # set by the command-line front
_checksums = {}
_checksums_lock = threading.Lock()


def register(app):
    app.add_route(PREFIX, lambda request: handle(app, request))


def set_catalogue_file(path):
    global _catalogue_file
    _catalogue_file = os.path.abspath(path) if path else None


# Catalogue -------------------------------------------------------------------------------


def load_catalogue(root):
    if _catalogue_file:
        with open(_catalogue_file, encoding="utf-8") as source:
            return json.load(source)
    own = os.path.join(root, CATALOGUE_NAME)
    if os.path.isfile(own):
        with open(own, encoding="utf-8") as source:
            return json.load(source)
    return catalogue_from_releases(root)


def catalogue_from_releases(root):
    products = []
    for folder in sorted(os.listdir(root)) if os.path.isdir(root) else []:
        release = os.path.join(root, folder, RELEASE_NAME)
        if not os.path.isfile(release):
            continue
        with open(release, encoding="utf-8") as source:
            entry = json.load(source)
        entry.setdefault("product_sku", folder)
        entry.setdefault("type", "soft")
        if "file" not in entry:
            others = [name for name in sorted(os.listdir(os.path.join(root, folder)))
                      if name != RELEASE_NAME and os.path.isfile(os.path.join(root, folder, name))]
            if len(others) == 1:
                entry["file"] = others[0]
        if "file" in entry:
            entry["file"] = folder + "/" + entry["file"]
        products.append(entry)
    return {"products": products}


def file_facts(root, relative):
    """(size, md5 hex) of a served file, cached while its size and time stay the same."""
    path = os.path.normpath(os.path.join(root, relative))
    stat = os.stat(path)
    key = (path, stat.st_size, stat.st_mtime_ns)
    with _checksums_lock:
        if key in _checksums:
            return _checksums[key]
    digest = hashlib.md5()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(1 << 20), b""):
            digest.update(piece)
    facts = (stat.st_size, digest.hexdigest())
    with _checksums_lock:
        _checksums[key] = facts
    return facts


def base_url(request):
    host = request.headers.get("Host") or "127.0.0.1"
    return ("https://" if request.tls else "http://") + host


def with_file_facts(root, request, entry):
    """The answer object of one entry (product or component): control members dropped,
    permalink, size and checksum filled in from its file."""
    answer = {name: value for name, value in entry.items() if name not in _CONTROL_MEMBERS}
    relative = entry.get("file")
    if relative:
        answer.setdefault("permalink", base_url(request) + "/" + urllib.parse.quote(relative))
        try:
            size, checksum = file_facts(root, relative)
            answer.setdefault("size", size)
            answer.setdefault("checksum", checksum)
        except OSError:
            pass  # a missing file is served as a product without size and checksum
    if isinstance(answer.get("components"), list):
        answer["components"] = [with_file_facts(root, request, component) if isinstance(component, dict)
                                else component for component in answer["components"]]
    return answer


def matches_key(entry, key):
    return str(entry.get("product_sku", "")) == key or ("product_id" in entry and str(entry["product_id"]) == key)


def find_entry(products, product_type, key, platform, affinity):
    """The entry for this key: one for the request's affinity first, else one without affinity."""
    candidates = [entry for entry in products
                  if entry.get("type", "soft") == product_type and matches_key(entry, key)
                  and ("platform" not in entry or entry["platform"] == platform)]
    for entry in candidates:
        if affinity and entry.get("affinity") == affinity:
            return entry
    for entry in candidates:
        if "affinity" not in entry:
            return entry
    return None


# Requests --------------------------------------------------------------------------------


def parse_resources_path(path):
    """(type, keys, platform) from a decoded path, or None when it is not a resources request."""
    pieces = path[len(PREFIX):].split("/")
    if len(pieces) == 4:
        product_type, keys, platform, which = pieces
    elif len(pieces) == 3:
        product_type, keys, which = pieces
        platform = ""
    else:
        return None
    if which != "latest" or not product_type:
        return None
    return product_type, keys.split(";"), platform


def handle(app, request):
    if request.method not in ("GET", "HEAD"):
        return 405, {"Allow": "GET, HEAD"}, "Only GET is served here"
    parsed = parse_resources_path(request.path)
    if parsed is None:
        return 404, {"Content-Type": "text/plain"}, "No resources at " + request.path
    product_type, keys, platform = parsed
    try:
        catalogue = load_catalogue(app.root)
    except (OSError, ValueError) as error:
        return 500, {"Content-Type": "text/plain"}, "Catalogue unreadable: %s" % error

    faults = catalogue.get("faults") or {}
    fault = faults.get(product_type, faults.get("*"))
    if fault is not None:
        return int(fault.get("status", 200)), {"Content-Type": "application/json"}, str(fault.get("body", ""))

    affinity = request.headers.get(catalogue.get("affinity_header", DEFAULT_AFFINITY_HEADER)) or ""
    products = catalogue.get("products") or []
    resources = []
    for key in keys:
        entry = find_entry(products, product_type, key, platform, affinity)
        if entry is not None:
            resources.append(with_file_facts(app.root, request, entry))
    return 200, {"Content-Type": "application/json"}, json.dumps({"resources": resources}, indent=1)


# Command-line front ----------------------------------------------------------------------


def main():
    import argparse
    import server

    parser = argparse.ArgumentParser(description="Serve a releases folder through the resources API")
    parser.add_argument("--releases", required=True, help="folder with one sub-folder per product")
    parser.add_argument("--port", type=int, default=0, help="HTTP port (0: chosen by the OS)")
    parser.add_argument("--catalogue", help="catalogue file instead of the release.json files")
    parser.add_argument("--quiet", action="store_true", help="no access log")
    args = parser.parse_args()

    set_catalogue_file(args.catalogue)
    app = server.App(args.releases, None)
    register(app)
    front = server.Server(args.port, app, None, args.quiet)
    print("PORT %d" % front.server_address[1])
    print("READY", flush=True)
    try:
        front.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
