#!/usr/bin/env python3
"""Reads an AVI file with OpenCV and writes its frames for the AVI reader tests.

Usage: opencv_frames.py FILE BACKEND OUT
BACKEND is "mjpeg" for OpenCV's own AVI reader (Motion JPEG streams only) or "ffmpeg" for its
FFmpeg back end. The decoded frames go to OUT one after another as B G R bytes, top row first;
the frame count, width and height are printed on one line. Exit status 2 when the file does not
open.
"""
import sys

import cv2


def main():
    path, backend, out = sys.argv[1:4]
    api = cv2.CAP_OPENCV_MJPEG if backend == "mjpeg" else cv2.CAP_FFMPEG
    capture = cv2.VideoCapture(path, api)
    if not capture.isOpened():
        print("not opened")
        return 2
    count = 0
    width = height = 0
    with open(out, "wb") as frames:
        while True:
            ok, frame = capture.read()
            if not ok:
                break
            height, width = frame.shape[:2]
            frames.write(frame.tobytes())
            count += 1
    print(count, width, height)
    return 0


if __name__ == "__main__":
    sys.exit(main())
