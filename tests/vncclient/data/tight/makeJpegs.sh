#!/usr/bin/env bash
# Makes the JPEG fixtures of the Tight-style rectangle tests: three small
# smooth colour pictures as PPM (the sources the tests compare with) and
# their JPEGs from cjpeg (libjpeg-turbo-progs): baseline, progressive and
# greyscale. Run once from this folder; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"

/usr/bin/python3 - <<'PY'
import math

def picture(name, w, h, phase):
    rows = []
    for y in range(h):
        for x in range(w):
            r = int(127.5 + 127.5 * math.sin((x + phase) / 5.0))
            g = int(127.5 + 127.5 * math.cos((y + 2 * phase) / 4.0))
            b = (x * 255 // (w - 1) + y * 255 // (h - 1)) // 2
            rows.append(bytes((r, g, b)))
    with open(name, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(b"".join(rows))

picture("photo-24x16.ppm", 24, 16, 0)
picture("photo2-24x16.ppm", 24, 16, 3)
picture("photo-64x48.ppm", 64, 48, 1)
PY

cjpeg -quality 90 -outfile photo-24x16.jpg photo-24x16.ppm
cjpeg -quality 90 -outfile photo2-24x16.jpg photo2-24x16.ppm
cjpeg -quality 90 -progressive -outfile photo-24x16-progressive.jpg photo-24x16.ppm
cjpeg -quality 95 -outfile photo-64x48.jpg photo-64x48.ppm
cjpeg -quality 90 -grayscale -outfile grey-24x16.jpg photo-24x16.ppm
