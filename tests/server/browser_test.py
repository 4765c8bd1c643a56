#!/usr/bin/python3
"""The web page in Debian's headless Chromium, through the DevTools protocol:
load it from a real pelorin-server, give the file input the sample picture,
and check that the plate's text, its outline and the readings table appear.
Saves a screenshot. Exit 0: passed; 77: skipped (no chromium or websocket
module); anything else: failed.

browser_test.py SERVER SAMPLE_JPG SCREENSHOT_PNG PLATE
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

try:
    import websocket  # python3-websocket
except ImportError:
    print("SKIP: python3-websocket is not installed")
    sys.exit(77)

SERVER, SAMPLE, SCREENSHOT, PLATE = sys.argv[1:5]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
if CHROMIUM is None:
    print("SKIP: chromium is not installed")
    sys.exit(77)


def start_server():
    process = subprocess.Popen([SERVER, "--listen", "127.0.0.1:0", "--engines", "1"],
                               stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 120
    while time.time() < deadline:
        line = process.stderr.readline()
        if not line:
            break
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if match:
            return process, match.group(1)
    process.kill()
    raise SystemExit("pelorin-server did not start")


def start_chromium(profile):
    process = subprocess.Popen(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=1000,1400", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.time() + 60
    while time.time() < deadline:
        if os.path.exists(port_file):
            lines = open(port_file).read().split()
            if lines:
                return process, int(lines[0])
        time.sleep(0.1)
    process.kill()
    raise SystemExit("chromium gave no DevTools port")


class DevTools:
    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=60, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")


def main():
    server, base = start_server()
    profile = tempfile.mkdtemp(prefix="pelorin_browser_")
    chromium = None
    try:
        chromium, port = start_chromium(profile)
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=30))
        page = next(t for t in targets if t.get("type") == "page")
        tools = DevTools(page["webSocketDebuggerUrl"])
        tools.call("Page.enable")
        tools.call("Runtime.enable")
        tools.call("Page.navigate", url=base + "/")
        deadline = time.time() + 30
        while tools.evaluate("document.readyState") != "complete" or not tools.evaluate("!!document.getElementById('file')"):
            if time.time() > deadline:
                raise SystemExit("the page did not load")
            time.sleep(0.1)

        document = tools.call("DOM.getDocument")
        node = tools.call("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#file")
        tools.call("DOM.setFileInputFiles", files=[os.path.abspath(SAMPLE)], nodeId=node["nodeId"])
        tools.evaluate("document.getElementById('file').dispatchEvent(new Event('change'))")

        deadline = time.time() + 60
        state = {}
        while time.time() < deadline:
            state = tools.evaluate("""({
              status: document.getElementById('status').textContent,
              error: document.getElementById('error').hidden ? '' : document.getElementById('error').textContent,
              outlines: document.querySelectorAll('#overlay polygon.plate-outline').length,
              outline_points: (document.querySelector('#overlay polygon.plate-outline') || {getAttribute: () => ''}).getAttribute('points'),
              labels: Array.from(document.querySelectorAll('#overlay text.plate-label')).map(t => t.textContent),
              best: Array.from(document.querySelectorAll('#candidates tr.best td')).map(td => td.textContent),
              rows: document.querySelectorAll('#candidates tbody tr').length,
              timing: document.getElementById('timing').hidden ? '' : document.getElementById('timing').textContent,
              photo_loaded: document.getElementById('photo').complete && document.getElementById('photo').naturalWidth > 0,
            })""")
            if state.get("error") or (state.get("outlines") and state.get("timing") and state.get("photo_loaded")):
                break
            time.sleep(0.1)
        print(json.dumps(state, indent=1))

        shot = tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT)), exist_ok=True)
        with open(SCREENSHOT, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        print("screenshot:", os.path.abspath(SCREENSHOT))

        failures = []
        if state.get("error"):
            failures.append("the page shows an error: " + state["error"])
        if state.get("outlines", 0) < 1:
            failures.append("no plate outline on the photo")
        if not any(PLATE in label for label in state.get("labels", [])):
            failures.append(f"no label with {PLATE} on the photo")
        if PLATE not in state.get("best", []):
            failures.append(f"{PLATE} is not the best reading in the table")
        if state.get("rows", 0) < 2:
            failures.append("the table lists no other readings")
        if "ms" not in state.get("timing", ""):
            failures.append("the time taken is not shown")
        if PLATE not in state.get("status", ""):
            failures.append("the status line does not name the plate")

        # An error is shown in words: a file that is no picture.
        bad = os.path.join(profile, "notes.txt")
        with open(bad, "w") as out:
            out.write("no picture")
        tools.call("DOM.setFileInputFiles", files=[bad], nodeId=node["nodeId"])
        tools.evaluate("document.getElementById('file').dispatchEvent(new Event('change'))")
        time.sleep(0.5)
        error = tools.evaluate("document.getElementById('error').hidden ? '' : document.getElementById('error').textContent")
        if "not a JPEG, PNG or BMP" not in (error or ""):
            failures.append(f"a text file gave no error in words: {error!r}")

        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0
    finally:
        if chromium is not None:
            chromium.terminate()
            try:
                chromium.wait(10)
            except subprocess.TimeoutExpired:
                chromium.kill()
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
