#!/usr/bin/env python3
"""Draws the application icon at the sizes of the hicolor theme, from the
same shapes as the window's header icon (wizard/pictures/make_pictures.py).

    python3 make_icons.py OUTDIR SIZE...

writes OUTDIR/SIZExSIZE/apps/org.harrowfen.installer.png for each SIZE.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "wizard", "pictures"))
import make_pictures  # noqa: E402

ICON_NAME = "org.harrowfen.installer"
# The header icon's box on its 48-pixel canvas, scaled to each size.
BOX_48 = (11, 2, 26, 44)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_icons.py OUTDIR SIZE...")
    outdir = sys.argv[1]
    for arg in sys.argv[2:]:
        size = int(arg)
        box = tuple(v * size / 48 for v in BOX_48)
        folder = os.path.join(outdir, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        # Written under a temporary name first: an interrupted run leaves no
        # half file that the build would take as done.
        path = os.path.join(folder, ICON_NAME + ".png")
        make_pictures.write_png(path + ".part", size, size, make_pictures.render(size, size, None, box))
        os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
