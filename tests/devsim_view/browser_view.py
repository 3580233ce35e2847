#!/usr/bin/env python3
"""devsim view in a real headless browser, driven over the DevTools protocol.

On a fresh device, with the page's session recorder on: a package dropped on the page goes where
the launcher looks, Boot brings up fwupgrader's confirmation; the page must show the screen as
`devsim screencap` does (pixel for pixel), hold the power key while the mouse button is down on it
(and while P is held), plug in AC from its hardware panel so that OK turns enabled, take a click
on OK in the screen picture as the finger, follow the update's progress, show the finished box,
the debug output and the running programs, and grey out when the device has powered itself off.
Then a clip dropped on the booted player plays and the page shows the renderer's figures; a file
larger than the free storage is refused with the disk-full message and leaves nothing; and the
session's script, downloaded from the page, replays the upgrade on another fresh device.
Screenshots of the page go to OUT_DIR. Everything started here is ended here; the browser and the
view listen on 127.0.0.1 only.

usage: browser_view.py BIN_DIR OUT_DIR
Exit 0 passed, 1 failed, 77 skipped (no browser or no websocket module on this machine).
"""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
PACKAGE = "\\NAND\\TAVRO_Q8_FW.bin"
PROGRAM = "\\Program Files\\TavroApp\\fwupgrader.exe"
WAIT = 90  # seconds; generous, the machines are small and shared; only matters on failure


class Failed(Exception):
    pass


# Pictures are compared as (width, height, RGB bytes row after row); the browser decodes both the
# page's picture and the screencap file, so no PNG reader is needed here.
PIXELS_SCRIPT = """
async function rgbOf(source) {
  const canvas = document.createElement("canvas");
  canvas.width = source.naturalWidth || source.width; canvas.height = source.naturalHeight || source.height;
  const context = canvas.getContext("2d");
  context.drawImage(source, 0, 0);
  const rgba = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let text = "";
  for (let at = 0; at < rgba.length; at += 0x8000)
    text += String.fromCharCode.apply(null, rgba.subarray(at, at + 0x8000));
  return { width: canvas.width, height: canvas.height, rgba: btoa(text) };
}
"""


def picture_of(answer):
    rgba = base64.b64decode(answer["rgba"])
    rgb = bytearray(len(rgba) // 4 * 3)
    for channel in range(3):
        rgb[channel::3] = rgba[channel::4]
    return answer["width"], answer["height"], bytes(rgb)


def pixel(picture, x, y):
    at = (y * picture[0] + x) * 3
    return tuple(picture[2][at:at + 3])


def first_difference(a, b):
    if a[:2] != b[:2]:
        return "sizes %dx%d and %dx%d" % (a[0], a[1], b[0], b[1])
    if a[2] == b[2]:
        return None
    at = next(i for i in range(len(a[2])) if a[2][i] != b[2][i]) // 3
    x, y = at % a[0], at // a[0]
    return "pixel (%d,%d): %s on the page, %s in screencap" % (x, y, pixel(a, x, y), pixel(b, x, y))


class DevTools:
    """The smallest DevTools client: commands in order, events skipped."""

    def __init__(self, websocket_module, url):
        self.socket = websocket_module.create_connection(url, timeout=60, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise Failed("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise Failed("page script failed: %s" % json.dumps(result["exceptionDetails"])[:400])
        return result["result"].get("value")

    def click(self, x, y):
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left" if kind != "mouseMoved" else "none",
                      clickCount=1 if kind != "mouseMoved" else 0)
            time.sleep(0.05)


class Scenario:
    def __init__(self, bin_dir, out_dir):
        self.bin_dir = bin_dir
        self.out_dir = out_dir
        self.scratch = tempfile.mkdtemp(prefix="tavro-view-")
        self.device = os.path.join(self.scratch, "device")
        self.files = os.path.join(self.scratch, "files")
        self.downloads = os.path.join(self.scratch, "downloads")
        self.replay_device = os.path.join(self.scratch, "replayed")
        self.view = None
        self.browser = None
        self.tools = None
        self.shots = 0

    # ---- the device, through devsim as a person types it ----
    def devsim(self, *args, check=True, device=None):
        result = subprocess.run([os.path.join(self.bin_dir, "devsim"), "-C", device or self.device, *args],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT + 30)
        if check and result.returncode != 0:
            raise Failed("devsim %s: status %d: %s" % (" ".join(args), result.returncode, result.stderr.strip()))
        return result.stdout

    def texts(self):
        found = []
        for line in self.devsim("texts").splitlines():
            fields = line.split("\t")
            if len(fields) >= 6:
                found.append((int(fields[1]), int(fields[2]), int(fields[3]), int(fields[4]), fields[5]))
        return found

    def find_text(self, text):
        for x, y, w, h, t in self.texts():
            if t == text:
                return x + w // 2, y + h // 2
        raise Failed('"%s" is not on screen; on screen: %s' % (text, [t[4] for t in self.texts()]))

    def screencap(self):
        path = os.path.join(self.scratch, "screencap.png")
        self.devsim("screencap", path)
        with open(path, "rb") as f:
            encoded = base64.b64encode(f.read()).decode()
        return picture_of(self.tools.evaluate(PIXELS_SCRIPT + """(async () => {
            const bytes = Uint8Array.from(atob("%s"), (c) => c.charCodeAt(0));
            const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }),
                                                   { colorSpaceConversion: "none", premultiplyAlpha: "none" });
            return await rgbOf(bitmap);
        })()""" % encoded))

    def make_package(self):
        """A package as the build makes them, with the real fwupgrader inside."""
        files = {"eboot.nb0": b"E" * 3000, "nk.bin": bytes(range(256)) * 8192}
        for name, content in files.items():
            with open(os.path.join(self.scratch, name), "wb") as f:
                f.write(content)
        os.makedirs(self.files, exist_ok=True)
        self.package = os.path.join(self.files, "TAVRO_Q8_FW.bin")
        subprocess.run([os.path.join(self.bin_dir, "fwpkg"), "create", "-o", self.package, "--model", "TAVRO Q8",
                        "--version", "2.00", "--bootloader", os.path.join(self.scratch, "eboot.nb0"),
                        "--system-image", os.path.join(self.scratch, "nk.bin")], check=True, capture_output=True)

    def prepare_device(self):
        subprocess.run([os.path.join(self.bin_dir, "devsim"), "init", self.device], check=True,
                       capture_output=True)
        self.make_package()
        # The NAND as slow as the player's, so the progress can be followed for a few seconds.
        self.devsim("set", "nand-page-us", "1500")

    # ---- the view and the browser ----
    def start_view(self):
        self.view = subprocess.Popen([os.path.join(self.bin_dir, "devsim"), "-C", self.device, "view", "--port", "0"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        address = self.view.stdout.readline().strip()
        if not address.startswith("http://127.0.0.1:") or "/?token=" not in address:
            raise Failed("devsim view printed %r, not its address" % address)
        self.address = address
        # Without the token the view refuses, as it must.
        base = address.split("/?token=")[0]
        try:
            urllib.request.urlopen(base + "/state", timeout=10)
            raise Failed("the view answered a request without the token")
        except urllib.error.HTTPError as error:
            if error.code != 403:
                raise Failed("a request without the token got %d, not 403" % error.code)

    def start_browser(self, chromium, websocket_module):
        profile = os.path.join(self.scratch, "profile")
        arguments = [chromium, "--headless", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                     "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-extensions",
                     "--force-color-profile=srgb", "--force-device-scale-factor=1", "--window-size=1300,1000",
                     "--hide-scrollbars", "--mute-audio", "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # the browser refuses its sandbox to root
        self.browser = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.scratch, "browser.log"), "w"),
                                        start_new_session=True)
        port_file = os.path.join(profile, "DevToolsActivePort")
        deadline = time.time() + WAIT
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            if self.browser.poll() is not None or time.time() > deadline:
                raise Failed("the browser did not start: " + open(os.path.join(self.scratch, "browser.log")).read()[-800:])
            time.sleep(0.1)
        port = int(open(port_file).read().split("\n")[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=30))
        page = next(t for t in targets if t.get("type") == "page")
        self.tools = DevTools(websocket_module, page["webSocketDebuggerUrl"])
        self.tools.call("Page.enable")
        os.makedirs(self.downloads, exist_ok=True)
        self.tools.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=self.downloads)
        self.tools.call("Page.navigate", url=self.address)

    def wait(self, what, condition, seconds=WAIT):
        deadline = time.time() + seconds
        while True:
            value = condition()
            if value:
                return value
            if time.time() > deadline:
                raise Failed("gave up waiting for " + what)
            time.sleep(0.1)

    def page_picture(self):
        """The screen picture the page shows now, as its pixels, and its version."""
        answer = self.tools.evaluate(PIXELS_SCRIPT + """(async () => {
            const image = document.getElementById("screen");
            if (!image || !image.dataset.version || !image.complete) return null;
            const version = Number(image.dataset.version);
            return Object.assign(await rgbOf(image), { version });
        })()""")
        if not answer:
            return None, 0
        return picture_of(answer), answer["version"]

    def page_matches_screencap(self, seconds=WAIT):
        """Until the page's picture equals `devsim screencap` taken right after it."""
        last = ["no picture on the page"]

        def same():
            picture, _ = self.page_picture()
            if picture is None:
                return False
            difference = first_difference(picture, self.screencap())
            last[0] = difference
            return difference is None
        try:
            self.wait("the page's picture to equal devsim screencap", same, seconds)
        except Failed:
            raise Failed("the page's picture differs from devsim screencap: %s" % last[0])

    def screenshot(self, name):
        self.shots += 1
        data = base64.b64decode(self.tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)["data"])
        path = os.path.join(self.out_dir, "%02d-%s.png" % (self.shots, name))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def element_centre(self, selector):
        box = self.tools.evaluate("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                                  " return [r.left, r.top, r.width, r.height]; })()" % json.dumps(selector))
        return box[0] + box[2] / 2, box[1] + box[3] / 2

    def screen_origin(self):
        box = self.tools.evaluate("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                                  " return [r.left, r.top, r.width, r.height]; })()")
        if round(box[2]) != 800 or round(box[3]) != 480:
            raise Failed("the screen picture is %gx%g on the page, not 800x480" % (box[2], box[3]))
        return box[0], box[1]

    # ---- the page as a console ----
    def click(self, selector):
        self.tools.click(*self.element_centre(selector))

    def console(self):
        return self.tools.evaluate("document.getElementById('console').textContent") or ""

    def wait_console(self, what, text, seconds=WAIT):
        self.wait(what, lambda: text in self.console(), seconds)

    def drop(self, path):
        """A file dragged from the desktop and dropped on the page."""
        x, y = self.element_centre("#console")
        data = {"items": [], "files": [path], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.tools.call("Input.dispatchDragEvent", type=kind, x=x, y=y, data=data)

    def download(self, selector, name):
        target = os.path.join(self.downloads, name)
        if os.path.exists(target):
            os.remove(target)
        self.click(selector)
        self.wait("the download of " + name, lambda: os.path.exists(target) and os.path.getsize(target) > 0)
        time.sleep(0.5)  # the browser renames its partial file onto the name when it is whole
        return target

    # ---- the scenario ----
    def run(self, chromium, websocket_module):
        self.prepare_device()
        self.start_view()
        self.start_browser(chromium, websocket_module)

        # The screen arrives and is the device's.
        self.wait("the first picture on the page", lambda: self.page_picture()[1] > 0)
        self.page_matches_screencap()
        self.wait("the state beside the screen", lambda: self.tools.evaluate("document.getElementById('power').textContent") == "on")

        # The session is recorded from here: the package dropped, boot, the upgrade by clicks.
        self.click("#script-record")
        self.wait_console("the recorder on", "recording the session")
        self.drop(self.package)
        self.wait_console("the package pushed", "a firmware package: the launcher finds it at \\NAND\\TAVRO_Q8_FW.bin")
        pushed = os.path.join(self.device, "fs", "NAND", "TAVRO_Q8_FW.bin")
        if open(pushed, "rb").read() != open(self.package, "rb").read():
            raise Failed("the package on the device is not the one dropped")
        self.click("#boot")
        self.devsim("wait-text", "Firmware file found.", "--timeout", str(WAIT))
        self.page_matches_screencap()
        self.screenshot("confirmation")

        # The power key is down while the mouse button is held on it, and up when it is let go.
        key_x, key_y = self.element_centre("#powerkey")
        self.tools.call("Input.dispatchMouseEvent", type="mouseMoved", x=key_x, y=key_y)
        self.tools.call("Input.dispatchMouseEvent", type="mousePressed", x=key_x, y=key_y, button="left", clickCount=1)
        self.wait("the power key held", lambda: self.devsim("get", "powerkey").strip() == "on", 30)
        self.tools.call("Input.dispatchMouseEvent", type="mouseReleased", x=key_x, y=key_y, button="left", clickCount=1)
        self.wait("the power key let go", lambda: self.devsim("get", "powerkey").strip() == "off", 30)
        # And while the key P is held on the host's keyboard.
        self.tools.call("Input.dispatchKeyEvent", type="keyDown", key="p", code="KeyP", text="p")
        self.wait("the power key held by P", lambda: self.devsim("get", "powerkey").strip() == "on", 30)
        self.tools.call("Input.dispatchKeyEvent", type="keyUp", key="p", code="KeyP")
        self.wait("the power key let go with P", lambda: self.devsim("get", "powerkey").strip() == "off", 30)

        # AC from the page: the setting changes, and OK turns enabled (blue) on the page's picture.
        ok_x, ok_y = self.find_text("OK")
        if self.devsim("get", "ac").strip() != "off":
            raise Failed("AC was on before the page plugged it in")
        self.click("#ac")
        self.wait("AC on after the page's click", lambda: self.devsim("get", "ac").strip() == "on", 30)

        def ok_enabled():
            picture, _ = self.page_picture()
            if picture is None:
                return False
            r, g, b = pixel(picture, ok_x - 30, ok_y)
            return b > r + 30
        self.wait("OK enabled on the page's picture", ok_enabled)
        self.page_matches_screencap()
        self.screenshot("ac-plugged-ok-enabled")

        # OK pressed with the mouse on the screen picture: the update runs, the page follows it.
        left, top = self.screen_origin()
        version_before = self.page_picture()[1]
        self.tools.click(left + ok_x, top + ok_y)
        percents, versions = [], set()
        deadline = time.time() + WAIT
        while True:
            on_screen = [t[4] for t in self.texts()]
            if "Turning off to complete upgrade." in on_screen:
                break
            percent = next((t for t in on_screen if t.endswith("%") and t[:-1].isdigit()), None)
            if percent and percent not in percents:
                percents.append(percent)
                versions.add(self.tools.evaluate("Number(document.getElementById('screen').dataset.version)"))
                if len(percents) % 2 == 1:
                    # The page is a moment behind `devsim texts`: named by the order, not the percent.
                    self.screenshot("progress-%d" % len(percents))
            if time.time() > deadline:
                raise Failed("no finished box; on screen: %s" % on_screen)
            time.sleep(0.2)
        if len(percents) < 2:
            raise Failed("the progress was seen at %s only" % percents)
        if len(versions - {version_before}) < 2:
            raise Failed("the page's picture did not follow the progress (versions %s)" % sorted(versions))
        self.page_matches_screencap()
        logged = self.tools.evaluate("document.getElementById('log').textContent")
        programs = self.tools.evaluate("document.getElementById('programs').textContent")
        if "fwupgrader.exe" not in logged or "fwupgrader.exe" not in programs:
            raise Failed("the page shows no fwupgrader in its debug output or programs")
        self.screenshot("finished")

        # OK on the finished box powers the device off: the page says so and darkens the screen.
        ok_x, ok_y = self.find_text("OK")
        self.tools.click(left + ok_x, top + ok_y)
        self.wait("the device off", lambda: self.devsim("get", "power").strip() == "off")
        self.wait("the page showing the device off",
                  lambda: self.tools.evaluate("document.getElementById('frame').classList.contains('off')"), 30)
        self.screenshot("device-off")
        self.click("#script-record")
        self.wait_console("the recorder off", "the session's script is ready")
        script = self.download("#script-download", "devsim-session.sh")

        # A clip dropped on the booted player plays through the decoder and the renderer; the page
        # shows the renderer's figures when it ends.
        self.click("#boot")
        self.wait_console("the boot", "$ devsim boot")
        clip = os.path.join(self.files, "zoom.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], check=True, capture_output=True)
        self.drop(clip)
        self.wait_console("the clip playing", "$ devsim play '\\NAND\\zoom.mp4'")
        time.sleep(1)
        self.screenshot("clip-playing")
        self.wait_console("the renderer's figures", "frames received ")
        self.screenshot("clip-figures")

        # A file larger than the free storage is refused with the disk-full message; nothing is left.
        self.devsim("set", "storage", "12M")
        big = os.path.join(self.files, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(16 << 20))
        self.drop(big)
        self.wait_console("the refusal", "disk full (error 112)")
        if os.path.exists(os.path.join(self.device, "fs", "NAND", "big.bin")):
            raise Failed("a refused upload left its file behind")
        refusal = self.tools.evaluate("document.getElementById('upload').textContent")
        if "disk full (error 112)" not in refusal:
            raise Failed("the page does not say why the file was refused: %r" % refusal)
        self.devsim("set", "storage", "4G")

        # The script replays the session on a fresh device: the package applied, the device off.
        subprocess.run([os.path.join(self.bin_dir, "devsim"), "init", self.replay_device], check=True, capture_output=True)
        environment = dict(os.environ, DEVSIM=os.path.join(self.bin_dir, "devsim"), FILES=self.files)
        replay = subprocess.run(["sh", script, self.replay_device], env=environment, capture_output=True, text=True,
                                timeout=4 * WAIT)
        if replay.returncode != 0:
            raise Failed("the recorded script failed (%d): %s\n%s" % (replay.returncode, replay.stderr[-800:],
                                                                        open(script).read()))
        self.wait("the replayed device off", lambda: self.devsim("get", "power", device=self.replay_device).strip() == "off")
        compared = self.devsim("nand", "compare", os.path.join(self.scratch, "nk.bin"), device=self.replay_device, check=False)
        if not compared.startswith("equal"):
            raise Failed("the replay did not write the system image: " + compared)
        if os.path.exists(os.path.join(self.replay_device, "fs", "NAND", "TAVRO_Q8_FW.bin")):
            raise Failed("the replayed upgrade left its package")
        print("passed: package dropped and booted, AC from the page, OK clicked, progress %s, finished, off; "
              "clip played with its figures; disk full refused; the recorded script (%d lines) replayed to the same "
              "end; %d screenshots in %s" % (" ".join(percents), len(open(script).read().splitlines()), self.shots,
                                              self.out_dir))

    def close(self):
        if self.tools:
            try:
                self.tools.call("Browser.close")
            except Exception:
                pass
        if self.browser:
            try:
                self.browser.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.browser.pid, signal.SIGKILL)
                self.browser.wait()
        status = None
        if self.view:
            # Interrupted as a person would: it ends cleanly, with status 0.
            self.view.send_signal(signal.SIGINT)
            try:
                status = self.view.wait(20)
            except subprocess.TimeoutExpired:
                self.view.kill()
                self.view.wait()
                status = "still running 20 s after SIGINT"
        for device in (self.device, self.replay_device):
            if os.path.isdir(device):
                self.devsim("cut-power", check=False, device=device)
        if os.path.isdir(self.device):
            for line in self.devsim("ps", check=False).splitlines():
                fields = line.split("\t")
                if len(fields) > 2 and fields[2] == "running":
                    try:
                        os.kill(int(fields[1]), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
        shutil.rmtree(self.scratch, ignore_errors=True)
        return status


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIPPED: no chromium on this machine (scripts/packages.txt installs Debian's chromium)")
        return SKIP
    try:
        import websocket
    except ImportError:
        print("SKIPPED: no python3-websocket on this machine (scripts/packages.txt installs it)")
        return SKIP
    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.endswith(".png"):
            os.remove(os.path.join(out_dir, old))
    scenario = Scenario(bin_dir, out_dir)
    failure = None
    try:
        scenario.run(chromium, websocket)
    except (Failed, subprocess.SubprocessError, OSError) as error:
        failure = str(error)
    finally:
        view_status = scenario.close()
    if failure is None and view_status != 0:
        failure = "devsim view after SIGINT: %s" % view_status
    if failure:
        print("FAILED: " + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
