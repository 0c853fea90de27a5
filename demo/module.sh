#!/bin/bash
# A short session of the Python module on the simulated cameras: list the
# cameras, connect, read and write features, stream and fetch an image.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
PYTHON=${PYTHON:-python3}
VERSION=$($PYTHON -c 'import sys; print("%d.%d" % sys.version_info[:2])')
MODULE_DIR="$BUILD_DIR/python/$VERSION"
if [ ! -d "$MODULE_DIR" ]; then
  # The module is built for the pyenv interpreters; use the newest one.
  MODULE_DIR=$(ls -d "$BUILD_DIR"/python/3.* | sort -V | tail -1)
  VERSION=$(basename "$MODULE_DIR")
  PYTHON="$(pyenv root)/versions/$(ls "$(pyenv root)/versions" | grep "^$VERSION\." | sort -V | tail -1)/bin/python$VERSION"
fi
echo "== _pelkar on Python $VERSION"
PELKAR_MODULE_DIR="$MODULE_DIR" "$PYTHON" - <<'PY'
import os, sys
sys.path.insert(0, os.environ["PELKAR_MODULE_DIR"])
import _pelkar as pk

print("library version:", pk.CamBase_GetLibraryVersion())
cameras = pk.CamInfoList_Get()
print("cameras found:", pk.CamInfoList_size(cameras))
it = pk.CamInfoList___iter__(cameras)
while True:
    try:
        info = pk.CamInfoIterator___next__(it)
    except StopIteration:
        break
    print("  %-24s %-18s %-10s serial %-9s %s" % (
        pk.CamInfo_GetId(info), pk.CamInfo_GetModelName(info), pk.CamInfo_GetTLType(info),
        pk.CamInfo_GetSerialNumber(info), "connectable" if pk.CamInfo_IsConnectable(info) else "in use"))

cam = pk.new_Cam()
pk.CamBase_Connect(cam)  # the first connectable camera
info = pk.CamBase_GetInfo(cam)
print("connected to", pk.CamInfo_GetModelName(info), pk.CamInfo_GetSerialNumber(info),
      "online" if pk.CamBase_IsOnline(cam) else "offline")

try:
    for name, value in (("ExposureTime", 2500.0), ("Gain", 2), ("PixelFormat", "Mono8")):
        if pk.CamBase_HasFeature(cam, name) and pk.CamBase_IsWritable(cam, name):
            pk.CamBase_SetFeature(cam, name, value)
            print("set %s to %r" % (name, value))
except Exception as e:
    print("features:", type(e).__name__, e)

try:
    pk.CamBase_StartStreaming(cam)
    image = pk.CamBase_GetImage(cam, 2000)
    print("image %d: %dx%d %s, %d bytes" % (pk.Image_GetImageID(image), pk.Image_GetWidth(image),
                                             pk.Image_GetHeight(image), pk.Image_GetPixelFormat(image),
                                             pk.Image_GetSize(image)))
    pk.CamBase_StopStreaming(cam)
except Exception as e:
    print("images:", type(e).__name__, e)

pk.CamBase_Disconnect(cam)
pk.delete_Cam(cam)
print("disconnected")
PY
