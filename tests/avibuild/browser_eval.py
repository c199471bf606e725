#!/usr/bin/python3
"""Opens a page in headless Chromium and prints what the page's promise `window.done` gives once
it settles: each string of a list on a line of its own, anything else as JSON. Chromium is driven through its DevTools protocol on a pipe (fds 3 and 4),
so no port is opened and no page is left running.

  browser_eval.py CHROMIUM PAGE_URL TIMEOUT_SECONDS
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def main():
    chromium, url, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
    to_browser_r, to_browser_w = os.pipe()
    from_browser_r, from_browser_w = os.pipe()
    profile = tempfile.mkdtemp(prefix="clip-browser-")

    def child_fds():
        # Through fresh numbers first: a pipe end that already is fd 3 would keep its
        # close-on-exec flag.
        reading, writing = os.dup(to_browser_r), os.dup(from_browser_w)
        os.dup2(reading, 3)
        os.dup2(writing, 4)

    browser = subprocess.Popen(
        [chromium, "--headless", "--no-sandbox", "--remote-debugging-pipe", "--allow-file-access-from-files",
         "--autoplay-policy=no-user-gesture-required", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile, url],
        preexec_fn=child_fds, close_fds=False,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(to_browser_r)
    os.close(from_browser_w)
    reader = os.fdopen(from_browser_r, "rb")
    pending = b""
    next_id = [0]
    deadline = time.monotonic() + timeout

    def send(method, params=None, session=None):
        next_id[0] += 1
        message = {"id": next_id[0], "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(to_browser_w, json.dumps(message).encode() + b"\0")
        return next_id[0]

    def answer(wanted):
        nonlocal pending
        while time.monotonic() < deadline:
            while b"\0" in pending:
                raw, pending = pending.split(b"\0", 1)
                message = json.loads(raw)
                if message.get("id") == wanted:
                    if "error" in message:
                        raise RuntimeError(message["error"])
                    return message["result"]
            chunk = os.read(reader.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            pending += chunk
        raise TimeoutError("no answer from the browser")

    try:
        target = None
        while target is None and time.monotonic() < deadline:
            pages = [t for t in answer(send("Target.getTargets"))["targetInfos"] if t["type"] == "page"]
            target = pages[0]["targetId"] if pages else None
        session = answer(send("Target.attachToTarget", {"targetId": target, "flatten": True}))["sessionId"]
        while time.monotonic() < deadline:
            result = answer(send("Runtime.evaluate", {"expression": "window.done", "awaitPromise": True,
                                                      "returnByValue": True}, session))
            value = result.get("result", {}).get("value")
            if value is not None:
                print("\n".join(value) if isinstance(value, list) else json.dumps(value))
                return 0
            time.sleep(0.1)
        print("error: the page gave no result in time")
        return 1
    finally:
        try:
            send("Browser.close")
        except OSError:
            pass
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        subprocess.run(["rm", "-rf", profile])


if __name__ == "__main__":
    sys.exit(main())
