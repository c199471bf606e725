#!/usr/bin/env python3
"""Reads an AVI file with OpenCV and writes its frames for the AVI reader tests.

Usage: opencv_frames.py FILE BACKEND OUT
       opencv_frames.py --count BACKEND FILE...
BACKEND is "mjpeg" for OpenCV's own AVI reader (Motion JPEG streams only) or "ffmpeg" for its
FFmpeg back end. The decoded frames go to OUT one after another as B G R bytes, top row first;
the frame count, width and height are printed on one line. Exit status 2 when the file does not
open. With --count, each FILE is read in turn and only its line is printed ("not opened" for a
file that does not open): one start of Python, whose loading of OpenCV takes longer than reading
a small file, serves many files.
"""
import sys

import cv2


def read(path, backend, frames):
    """Prints the line for one file; writes its frames to `frames` unless it is None."""
    api = cv2.CAP_OPENCV_MJPEG if backend == "mjpeg" else cv2.CAP_FFMPEG
    capture = cv2.VideoCapture(path, api)
    if not capture.isOpened():
        print("not opened", flush=True)
        return False
    count = 0
    width = height = 0
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        height, width = frame.shape[:2]
        if frames is not None:
            frames.write(frame.tobytes())
        count += 1
    print(count, width, height, flush=True)
    return True


def main():
    if sys.argv[1] == "--count":
        backend = sys.argv[2]
        for path in sys.argv[3:]:
            read(path, backend, None)
        return 0
    path, backend, out = sys.argv[1:4]
    with open(out, "wb") as frames:
        return 0 if read(path, backend, frames) else 2


if __name__ == "__main__":
    sys.exit(main())
