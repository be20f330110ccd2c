"""Entry of tools/make-resources: runs the named generators, or all of them."""

import importlib
import os
import sys

GENERATORS = {
    "images": ("images", "images"),
    "samples": ("samples", "samples"),
    "demo_songs": ("demosongs", "demo_songs"),
    "overlays": ("overlays", "overlays"),
    "skins": ("skins", "skins"),
    "shortcuts": ("shortcuts", "settings"),
}


def main():
    root = sys.argv[1]
    names = sys.argv[2:] or list(GENERATORS)
    for name in names:
        if name not in GENERATORS:
            sys.exit("make-resources: unknown part '%s' (known: %s)" % (name, ", ".join(GENERATORS)))
        module, folder = GENERATORS[name]
        print("making", name)
        importlib.import_module(module).make(os.path.join(root, folder))


if __name__ == "__main__":
    main()
