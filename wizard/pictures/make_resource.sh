#!/bin/sh
# Regenerates the two pictures and the compiled-in resource source that carries them.
# The resource is compiled here, not by the build, and the result committed as
# ../PicturesResource.cpp; Q_INIT_RESOURCE(pictures) pulls it into the program.
set -e
cd "$(dirname "$0")"
python3 make_pictures.py .
RCC=${RCC:-/usr/lib/qt6/libexec/rcc}
"$RCC" --name pictures --no-zstd pictures.qrc -o ../PicturesResource.cpp
