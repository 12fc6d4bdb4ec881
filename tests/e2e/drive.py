#!/usr/bin/env python3
"""Drives the station through its windows as an operator would.

    drive.py startup-noastra | startup-astra | road | screenshots

Runs inside the operator's desktop session (session.sh): DISPLAY, HOME,
RUN and the PulseAudio variables are set. Windows are found by their
titles among the window manager's clients that belong to the station's
process; controls are clicked at their places in the main window's client
area; keys and text go through XTEST (xdotool). Every wait is bounded.
Standard library only.
"""

import ctypes
import ctypes.util
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

RUN = os.environ["RUN"]
HOME = os.environ["HOME"]
USER = os.environ["USER"]
ARTIFACTS = os.path.join(RUN, "artifacts")
LOGS = os.path.join(RUN, "logs")
STATION = os.path.join(RUN, "bin", "zembolt")
FAKETIME = os.environ.get("E2E_FAKETIME", "0") == "1"
SPEED = 30 if FAKETIME else 1
FAKETIME_LIBS = ("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                 "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                 "/usr/lib/faketime/libfaketimeMT.so.1")
FLY_TERM_ARGS = os.path.join(LOGS, "fly-term.args")  # written by run-e2e.sh's note

MAIN = "Станция записи ОРНИ-7"
CONFIRM = "Подтвердите действие"
PROMPT = "Введите пароль"
SAVE_RECORDING = "Сохранить запись"
SAVE_REPORT = "Сохранить отчет"
PLAYBACK = "Запись ОРНИ-7"
MESSAGE = ""  # plain messages have an empty title
TECH_PASSWORD = "70317031"
CLIENT_HEIGHT = 741  # main window's client area below the menu bar

# Centres of the controls, in client-area coordinates (left, top, w, h).
def centre(left, top, width, height):
    return (left + width // 2, top + height // 2)

BTN_TEST = centre(549, 8, 459, 48)
BTN_ANSWER_START = centre(549, 440, 300, 48)
BTN_ANSWER_FINISH = centre(864, 440, 144, 48)
BTN_REC_START = centre(549, 152, 220, 48)
BTN_REC_STOP = centre(784, 152, 224, 48)
EDIT_NAME = centre(549, 400, 459, 29)
EDIT_SHIFT = centre(600, 112, 40, 29)
EDIT_STREAM = centre(704, 112, 40, 29)
EDIT_CLASS = centre(600, 312, 40, 29)
EDIT_ROOM = centre(824, 112, 40, 29)
PLAY_BTN = centre(16, 102, 288, 48)
PLAY_STOP_BTN = centre(16, 160, 288, 48)
ANSWER_BAR = (549, 536, 46, 146)  # left, top, width, height

SEPARATOR = "-" * 36


class Fail(Exception):
    pass


def log(msg):
    print(f"[drive {time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def run(args, timeout=20, check=True):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise Fail(f"{args[0]} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    try:
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name + ".png")],
                       timeout=20, capture_output=True)
    except (OSError, subprocess.TimeoutExpired):
        pass


# The run as a whole is cut off at E2E_DEADLINE (epoch seconds); a wait
# gives up a little before, so that the failure is still reported and shot.
DEADLINE = float(os.environ.get("E2E_DEADLINE", "0")) or None


def wait_until(what, predicate, timeout, interval=0.2):
    end = time.monotonic() + timeout
    if DEADLINE is not None:
        end = min(end, time.monotonic() + DEADLINE - time.time())
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            if DEADLINE is not None and time.time() >= DEADLINE - 1:
                raise Fail(f"the run's time limit came while waiting for {what}")
            raise Fail(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --- X: windows --------------------------------------------------------------

def _unescape_xprop(text):
    """xprop prints strings with C-like escapes (octal bytes outside UTF-8)."""
    out = bytearray()
    i = 0
    raw = text.encode("utf-8", "surrogateescape")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):  # backslash
            n = raw[i + 1]
            if 0x30 <= n <= 0x37:
                j = i + 1
                while j < len(raw) and j < i + 4 and 0x30 <= raw[j] <= 0x37:
                    j += 1
                out.append(int(raw[i + 1:j], 8) & 0xFF)
                i = j
                continue
            out.append(n)
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", "replace")


def client_windows():
    out = run(["xprop", "-root", "-notype", "_NET_CLIENT_LIST"], check=False)
    if "#" not in out:
        return []
    return [w.strip() for w in out.split("#", 1)[1].split(",") if w.strip()]


def window_info(wid):
    r = subprocess.run(["xprop", "-id", wid, "-notype", "_NET_WM_NAME", "_NET_WM_PID",
                        "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR"],
                       capture_output=True, text=True, timeout=10)
    if r.returncode != 0:
        return None  # gone meanwhile
    info = {"id": wid, "title": None, "pid": None, "type": "", "transient": None}
    for line in r.stdout.splitlines():
        m = re.match(r'_NET_WM_NAME = "(.*)"$', line)
        if m:
            info["title"] = _unescape_xprop(m.group(1))
        m = re.match(r"_NET_WM_PID = (\d+)", line)
        if m:
            info["pid"] = int(m.group(1))
        m = re.match(r"_NET_WM_WINDOW_TYPE = (.*)", line)
        if m:
            info["type"] = m.group(1)
        m = re.match(r"WM_TRANSIENT_FOR: window id # (0x[0-9a-f]+)", line)
        if m:
            info["transient"] = m.group(1)
    if info["title"] is None:
        info["title"] = ""
    return info


def geometry(wid):
    """Absolute position and size of a window's own area (inside the frame)."""
    out = run(["xwininfo", "-id", wid])
    def grab(key):
        m = re.search(rf"{key}:\s+(-?\d+)", out)
        if not m:
            raise Fail(f"xwininfo gave no {key} for {wid}")
        return int(m.group(1))
    return (grab("Absolute upper-left X"), grab("Absolute upper-left Y"),
            grab("Width"), grab("Height"))


def screen_size():
    out = run(["xdpyinfo"])
    m = re.search(r"dimensions:\s+(\d+)x(\d+)", out)
    return int(m.group(1)), int(m.group(2))


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(wid):
    """Asks the window manager to close the window (_NET_CLOSE_WINDOW), as
    the title bar's close control does; xdotool's windowclose would destroy it."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        raise Fail("cannot open the X display for _NET_CLOSE_WINDOW")
    ev = _XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.send_event = 1
    ev.xclient.display = dpy
    ev.xclient.window = int(wid, 16)
    ev.xclient.message_type = x.XInternAtom(dpy, b"_NET_CLOSE_WINDOW", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = 0  # CurrentTime
    ev.xclient.l[1] = 2  # from a pager/tool
    mask = (1 << 20) | (1 << 19)  # SubstructureRedirect | SubstructureNotify
    x.XSendEvent(dpy, x.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def activate(wid):
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True, timeout=10)
    time.sleep(0.3)


def key(*names):
    for n in names:
        run(["xdotool", "key", "--clearmodifiers", n])
        time.sleep(0.15)


_mapped_chars = set()


def map_chars(text):
    """Binds every character of text that the keymap lacks to a free keycode.

    xdotool would otherwise bind each such character (Cyrillic) to one
    scratch keycode in turn while typing, and a station slow to read a key
    press (a sanitizer build, a loaded machine) would read it after the next
    rebinding and get the wrong letter.
    """
    table = run(["xmodmap", "-pke"])
    present = set(re.findall(r"\bU([0-9A-F]{4,6})\b", table))
    need = [c for c in dict.fromkeys(text)
            if ord(c) > 127 and c not in _mapped_chars and f"{ord(c):04X}" not in present]
    if not need:
        return
    # Keycodes bound to nothing, or only to multimedia keys nobody presses.
    free = []
    for line in table.splitlines():
        m = re.match(r"keycode +(\d+) =(.*)$", line)
        if m and all(sym == "NoSymbol" or sym.startswith("XF86") for sym in m.group(2).split()):
            free.append(int(m.group(1)))
    if len(free) < len(need):
        raise Fail(f"no free keycodes for {''.join(need)!r}")
    args = []
    for c, code in zip(need, free):
        args += ["-e", f"keycode {code} = U{ord(c):04X}"]
    run(["xmodmap"] + args)
    _mapped_chars.update(need)


def type_text(text):
    map_chars(text)
    run(["xdotool", "type", "--delay", "40", "--", text], timeout=120)
    time.sleep(0.3)


_SENTINEL = "\x01nothing selected\x01"


def focused_entry_text():
    """The whole text of the focused entry, as its PRIMARY selection after
    select-all. A masked entry gives one placeholder character for each of
    its characters. The selection is first claimed with a sentinel, so an
    empty entry (which selects nothing) reads as empty, not as what another
    window selected before."""
    subprocess.run(["xclip", "-i", "-selection", "primary"], input=_SENTINEL.encode(),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    key("ctrl+a")
    # A slow station takes the selection some time after the key.
    got = _SENTINEL
    end = time.monotonic() + 5
    while time.monotonic() < end:
        r = subprocess.run(["xclip", "-o", "-selection", "primary"], capture_output=True, timeout=10)
        got = r.stdout.decode("utf-8", "replace")
        if r.returncode == 0 and got != _SENTINEL:
            break
        time.sleep(0.2)
    return "" if got == _SENTINEL else got


def type_checked(text, what, masked=False, tries=3):
    """Types text into the focused entry, replacing what it holds, and reads
    it back; what a slow station lost is typed again. A mismatch after the
    last try fails with both texts."""
    got = None
    for attempt in range(1, tries + 1):
        key("ctrl+a")
        type_text(text)
        got = focused_entry_text()
        if (len(got) == len(text)) if masked else (got == text):
            return
        shown = f"{len(got)} characters" if masked else repr(got)
        log(f"typing into {what}, try {attempt}: it holds {shown}, typing again")
    shown = f"{len(got)} characters, expected {len(text)}" if masked else f"{got!r}, expected {text!r}"
    raise Fail(f"typed text into {what} came out as {shown} after {tries} tries")


# --- processes of the operator -----------------------------------------------

def procs(name):
    """argv lists of the operator's running processes with that exact name."""
    out = subprocess.run(["pgrep", "-u", USER, "-x", name], capture_output=True, text=True).stdout
    result = []
    for pid in out.split():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(") ", 1)[1].startswith("Z"):
                    continue  # a zombie has ended
        except OSError:
            continue
        result.append((int(pid), argv))
    return result


class Speech:
    """Speech played into the null sink over and over while it runs."""

    def __init__(self):
        self.wav = os.path.join(RUN, "tmp", "speech.wav")
        if not os.path.exists(self.wav):
            run(["espeak-ng", "-v", "ru", "-s", "140", "-w", self.wav,
                 "Ответ ученика. Раз, два, три, четыре, пять. Экзамен по русскому языку."])
        self.proc = None

    def start(self):
        if self.proc is None:
            self.proc = subprocess.Popen(
                ["bash", "-c", 'for i in $(seq 200); do paplay "$0" || sleep 1; done', self.wav],
                start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc is not None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)
            self.proc = None


# --- the station ---------------------------------------------------------------

CHILD_PROGRAMS = ("arecord", "aplay", "cvlc", "fly-term", "ffmpeg", "rm")


def child_shims(path):
    """A folder of stand-ins for the station's child programs, each exec'ing
    the real one (so it keeps its pid and name). Under the fast clock they
    run it with the real clock: an inherited libfaketime makes libpulse
    abort in arecord (FAKETIME_ONLY_CMDS does not help), and players must
    not run fast. The recorder's own messages (overruns, errors) go to its
    log, as the station sends them nowhere."""
    folder = os.path.join(RUN, "tmp", "shims")
    os.makedirs(folder, exist_ok=True)
    for name in CHILD_PROGRAMS:
        real = shutil.which(name, path=path)
        if not real:
            continue  # let the station meet the missing program itself
        shim = os.path.join(folder, name)
        log_to = f" 2>>'{os.path.join(LOGS, 'arecord.log')}'" if name == "arecord" else ""
        with open(shim, "w") as f:
            f.write("#!/bin/sh\n"
                    + ("unset LD_PRELOAD FAKETIME\n" if FAKETIME else "")
                    + f"PATH='{path}'\n"
                    f"exec '{real}' \"$@\"{log_to}\n")
        os.chmod(shim, 0o755)
    return folder


class Station:
    def __init__(self, path_first=None):
        """path_first: a folder searched before the PATH, by the station only."""
        args = [STATION]
        env = dict(os.environ)
        if path_first:
            env["PATH"] = path_first + ":" + env["PATH"]
        if FAKETIME:
            # libfaketime preloaded directly: the faketime wrapper forks, and
            # the windows must carry the pid that is watched here.
            lib = next((l for l in FAKETIME_LIBS if os.path.exists(l)), None)
            if lib is None:
                raise Fail("libfaketimeMT.so.1 not found (package libfaketime)")
            env["LD_PRELOAD"] = lib
            env["FAKETIME"] = f"+0 x{SPEED}"
            # Only the clock runs fast. With faked file times every font
            # cache looks stale, and each start rescans all the fonts: half a
            # minute in the sanitizer build on a busy machine.
            env["NO_FAKE_STAT"] = "1"
        env["PATH"] = child_shims(env["PATH"]) + ":" + env["PATH"]
        self.log = open(os.path.join(LOGS, "station.log"), "ab")
        self.launched = datetime.datetime.now()
        self.proc = subprocess.Popen(args, cwd=HOME, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        self.pid = self.proc.pid
        self.seen_latency = 0.0  # longest wait yet for a box to be seen closing
        log(f"station started, pid {self.pid}")

    def alive(self):
        return self.proc.poll() is None

    def windows(self, title=None):
        result = []
        for wid in client_windows():
            info = window_info(wid)
            if info and info["pid"] == self.pid and (title is None or info["title"] == title):
                result.append(info)
        return result

    def describe(self):
        return ", ".join(f"{w['id']} {w['title']!r}" for w in self.windows()) or "none"

    def wait_window(self, title, timeout=15):
        def find():
            if not self.alive():
                raise Fail(f"station ended (status {self.proc.returncode}) while waiting for "
                           f"window {title!r}")
            ws = self.windows(title)
            return ws[0]["id"] if ws else None
        try:
            wid = wait_until(f"window {title!r}", find, timeout)
        except Fail as e:
            raise Fail(f"{e}; station windows: {self.describe()}") from None
        time.sleep(0.4)  # let it map and take focus
        return wid

    def wait_gone(self, wid, what, timeout=10):
        wait_until(f"{what} to close", lambda: wid not in client_windows(), timeout)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Fail(f"station still running {timeout} s later; windows: {self.describe()}")

    def kill(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.log.close()

    # answering the boxes

    def answer_message(self, timeout=15, what="message"):
        wid = self.wait_window(MESSAGE, timeout)
        activate(wid)
        key("Return")
        self.wait_gone(wid, what)

    def answer_yes(self, what, timeout=15):
        try:
            wid = self.wait_window(CONFIRM, timeout)
        except Fail as e:
            raise Fail(f"no confirmation after {what}: {e}") from None
        activate(wid)
        pressed = time.monotonic()
        key("Return")  # Yes is the default button
        self.wait_gone(wid, f"the confirmation of {what}")
        # The station acts on the answer between these two moments.
        gone = time.monotonic()
        self.seen_latency = max(self.seen_latency, gone - pressed)
        return pressed, gone

    def give_password(self, what):
        wid = self.wait_window(PROMPT, 10)
        activate(wid)
        type_checked(TECH_PASSWORD, f"the password prompt of {what}", masked=True)
        key("Return")
        try:
            self.wait_gone(wid, "the password prompt", 5)
        except Fail:
            raise Fail(f"password prompt of {what} did not close on Return") from None
        time.sleep(0.3)
        if self.windows(MESSAGE):
            raise Fail(f"a message followed the password of {what} (wrong password?)")

    def save_as(self, title, path):
        wid = self.wait_window(title, 15)
        activate(wid)
        time.sleep(0.7)  # the chooser fills its folder view asynchronously
        # The dialogs open in the home folder: a name there is typed alone,
        # as an operator would, since typing a folder path makes the chooser
        # load each folder on the way and complete names inline meanwhile,
        # which on a slow machine changes what was typed.
        name = os.path.basename(path) if os.path.dirname(path) == HOME.rstrip("/") else path
        type_checked(name, f"the name of {title!r}")
        key("Return")
        try:
            self.wait_gone(wid, f"the dialog {title!r}", 4)
        except Fail:
            # An inline completion or popup may have taken the first Return.
            key("Return")
            self.wait_gone(wid, f"the dialog {title!r}", 8)

    # the answer timer, seen through its bar

    def answer_bar(self):
        """The share of the answer time left, as the answer bar draws it:
        the number of rows of its colour in a screenshot of its middle
        column. Called before an answer, it gives the full bar's rows and
        colour."""
        x, y, _, h = geometry(self.main_window())
        bar = h - CLIENT_HEIGHT
        left, top, width, height = ANSWER_BAR
        raw = subprocess.run(["import", "-window", "root", "-crop",
                              f"{width}x{height}+{x + left}+{y + bar + top}", "-depth", "8", "rgb:-"],
                             capture_output=True, timeout=20).stdout
        if len(raw) != width * height * 3:
            raise Fail(f"screenshot of the answer bar: {len(raw)} bytes")
        middle = width // 2
        return [tuple(raw[(row * width + middle) * 3:(row * width + middle) * 3 + 3])
                for row in range(height)]

    def time_out(self, full, begun):
        """Watches an answer run into its time-out and returns the bounds of
        its duration in the protocol, from what was seen: the answer timer's
        rate read off its bar (a step every 9 ticks), the tick at which the
        message came, and the moments of the start and of the message."""
        colours = {}
        for c in full[2:-2]:
            colours[c] = colours.get(c, 0) + 1
        fill = max(colours, key=colours.get)

        def filled(column):
            return sum(1 for c in column if sum(abs(a - b) for a, b in zip(c, fill)) < 60)
        full_rows = filled(full)
        if full_rows < len(full) // 2:
            raise Fail(f"the answer bar at rest fills {full_rows} of {len(full)} rows")
        samples = []  # (moment, ticks by the bar, the column read)
        # The bar is read beside the look for the message, so that a slow
        # screenshot never delays seeing it.
        watching = threading.Event()

        def read_bar():
            while not watching.is_set():
                before = time.monotonic()
                try:
                    column = self.answer_bar()
                except Fail:
                    watching.wait(0.5)
                    continue
                after = time.monotonic()
                left = 100.0 * filled(column) / full_rows
                if not watching.is_set():
                    samples.append(((before + after) / 2, 9 * (100 - left), column))
                watching.wait(max(0.0, 0.5 - (after - before)))
        reader = threading.Thread(target=read_bar, daemon=True)
        reader.start()
        end = time.monotonic() + 900 / SPEED * 3 + 30
        known = set()  # client windows already looked at
        try:
            while True:
                if time.monotonic() > end:
                    raise Fail("no time-out message: the answer timer did not reach its limit")
                if not self.alive():
                    raise Fail(f"station ended (status {self.proc.returncode}) during the answer")
                new = [w for w in client_windows() if w not in known]
                known.update(new)
                infos = [window_info(w) for w in new]
                ws = [i for i in infos if i and i["pid"] == self.pid and i["title"] == MESSAGE]
                if ws:
                    seen, wid = time.monotonic(), ws[0]["id"]
                    break
                time.sleep(0.05)
        finally:
            watching.set()
            reader.join(timeout=30)
        time.sleep(0.4)
        at_rest = self.answer_bar()  # the bar stays as the time-out left it
        left = 100.0 * filled(at_rest) / full_rows
        if left > 0.5:
            raise Fail(f"the time-out message came with {left:.1f} % of the bar left "
                       f"(about {9 * (100 - left):.0f} ticks, not 900)")
        # The rate from the samples on the bar's straight run, over its last
        # ten seconds: on a busy machine the faked clock's timer speeds up and
        # slows down with the load, and a rate fitted to the whole answer
        # missed the message's tick by thirty.
        run_ = [(t, n) for t, n, _ in samples if 20 <= n <= 880]
        if len(run_) < 4:
            raise Fail(f"too few readings of the answer bar: {[(t, n) for t, n, _ in samples]}")

        def fit(points):
            mt = sum(t for t, _ in points) / len(points)
            mn = sum(n for _, n in points) / len(points)
            return mt, mn, (sum((t - mt) * (n - mn) for t, n in points) /
                            sum((t - mt) ** 2 for t, _ in points))
        overall = fit(run_)[2]
        last = [(t, n) for t, n in run_ if t >= run_[-1][0] - 10]
        mt, mn, rate = fit(last if len(last) >= 4 else run_[-4:])
        at_message = mn + rate * (seen - mt)
        # The message is seen only after the window manager maps it and a
        # look finds it: twice as long as a confirmation took, at the most,
        # to be seen closing, and a second.
        latency = 2 * max(self.seen_latency, 0.5) + 1.0
        # Late is judged by the bar itself: it empties on the 900th tick, in
        # the same tick as the message, so a time-out past it would leave the
        # bar seen empty before the message. A count carried forward at the
        # recent rate cannot judge it: on a busy machine the timer slows and
        # stalls from one second to the next, and such a count came out forty
        # ticks too high. Early is judged by the bar left at the message, above.
        # Empty is the column as it is at the message, row for row: the fill's
        # border takes about three of its rows, so its colour alone reads
        # empty a step or two early.
        def alike(a, b):
            return all(sum(abs(x - y) for x, y in zip(p, q)) < 30 for p, q in zip(a, b))
        empty_since = None
        for t, _, column in samples:
            empty_since = (empty_since or t) if alike(column, at_rest) else None
        empty_for = seen - empty_since if empty_since is not None else 0.0
        step = 9 / max(rate, 1.0)
        allowed = latency + step
        log(f"answer timer: {rate:.1f} ticks/s at the end ({overall:.1f} over the answer), "
            f"about {at_message:.0f} ticks at the message by that rate; the bar seen empty "
            f"{empty_for:.1f} s before it, {allowed:.1f} s allowed ({len(samples)} readings, "
            f"{latency:.1f} s to see it, a step {step:.1f} s); last readings: "
            + ", ".join(f"{n:.0f} at -{seen - t:.1f} s" for t, n, _ in samples[-6:]))
        if empty_for > allowed:
            raise Fail(f"the time-out came late: the answer bar was empty {empty_for:.1f} s "
                       f"(about {rate * empty_for:.0f} ticks) before its message")
        activate(wid)
        key("Return")
        self.wait_gone(wid, "the time-out message")
        # 900 ticks of at least a second each; the end is dated before the
        # message shows.
        return 899, SPEED * (seen - begun[0]) + 2

    def start_recording(self, base):
        """Shift, stream and room, then "Начать запись" under the password
        into the base path."""
        self.type_into(EDIT_SHIFT, "1")
        self.type_into(EDIT_STREAM, "2")
        self.type_into(EDIT_ROOM, "305")
        self.click_main(BTN_REC_START)
        self.answer_yes("Начать запись")
        self.give_password("the start")
        self.save_as(SAVE_RECORDING, base)

    # the main window

    def main_window(self):
        ws = self.windows(MAIN)
        if not ws:
            raise Fail(f"main window not there; windows: {self.describe()}")
        return ws[0]["id"]

    def click(self, wid, point, menu_bar=True):
        x, y, _, h = geometry(wid)
        bar = h - CLIENT_HEIGHT if menu_bar else 0
        if menu_bar and not 10 <= bar <= 80:
            bar = 27
        activate(wid)
        ax, ay = x + point[0], y + bar + point[1]
        run(["xdotool", "mousemove", "--sync", str(ax), str(ay)])
        time.sleep(0.2)
        run(["xdotool", "click", "1"])
        time.sleep(0.4)

    def click_main(self, point):
        self.click(self.main_window(), point)

    def type_into(self, point, text):
        self.click_main(point)
        type_checked(text, f"the field at {point}")

    def menu(self, path, expect_title):
        """Opens a menu item by keyboard: F10 opens "Файл", then the keys."""
        main = self.main_window()
        activate(main)
        key("F10")
        time.sleep(0.4)
        key(*path)
        return self.wait_window(expect_title, 10)


# --- checks ------------------------------------------------------------------

def answer_bounds(begun, ended):
    """Bounds of an answer's duration in the protocol, in the station's
    seconds: it starts and ends between the moment its confirmation was
    answered and the moment that box was seen gone; the texts are whole
    seconds."""
    return (SPEED * (ended[0] - begun[1]) - 2, SPEED * (ended[1] - begun[0]) + 2)


DAY = 24 * 3600


def hms(text):
    h, m, s = (int(p) for p in text.split(":"))
    return h * 3600 + m * 60 + s


def date_text(d):
    return f"{d.day}-{d.month}-{d.year % 100:02d}"


def check_protocol(path, pupils, dates_from):
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raise Fail("protocol starts with a byte-order mark")
    if b"\r" in raw:
        raise Fail("protocol holds carriage returns")
    if not raw.endswith(b"\n"):
        raise Fail("protocol does not end with a line feed")
    lines = raw.decode("utf-8").split("\n")[:-1]
    problems = []

    def expect(i, want):
        got = lines[i] if i < len(lines) else "<missing>"
        if isinstance(want, str):
            ok = got == want
        else:
            ok = re.fullmatch(want, got) is not None
        if not ok:
            problems.append(f"line {i + 1}: {got!r}, expected {want if isinstance(want, str) else want.pattern!r}")
        return got

    now = datetime.datetime.now()
    dates = {date_text(dates_from), date_text(now)}
    if FAKETIME:
        fake_now = dates_from + (now - dates_from) * SPEED
        d = dates_from
        while d <= fake_now + datetime.timedelta(days=1):
            dates.add(date_text(d))
            d += datetime.timedelta(days=1)
    first = expect(0, re.compile(r"Дата собеседования: \d{1,2}-\d{1,2}-\d\d"))
    if first.split(": ", 1)[-1] not in dates:
        problems.append(f"line 1: date {first!r} is none of {sorted(dates)}")
    expect(1, SEPARATOR)
    expect(2, "1 СМЕНА | 2 ПОТОК | 305 КАБИНЕТ")
    line = 3
    previous_end = None
    for number, (cls, name, min_secs, max_secs) in enumerate(pupils, 1):
        expect(line, SEPARATOR)
        expect(line + 1, f"{number}) {name} | {cls} класс")
        start = expect(line + 2, re.compile(r"Время начала ответа: (\d\d:\d\d:\d\d)"))
        end = expect(line + 3, re.compile(r"Время окончания ответа: (\d\d:\d\d:\d\d)"))
        dur = expect(line + 4, re.compile(r"Длительность ответа: (\d\d:\d\d:\d\d)"))
        try:
            s, e, d = (hms(t.rsplit(" ", 1)[1]) for t in (start, end, dur))
            # Times of day: an answer may run past midnight, above all on
            # the faked clock, which passes an evening's hours in minutes.
            span = (e - s) % DAY
            # The start line may read one second later than the time the
            # duration is reckoned from.
            if not (span <= d <= span + 1):
                problems.append(f"pupil {number}: duration {dur!r} does not match {start!r} .. {end!r}")
            if not (min_secs <= d <= max_secs):
                problems.append(f"pupil {number}: duration {d} s outside {min_secs}..{max_secs} s")
            if previous_end is not None and (s - previous_end) % DAY > DAY // 2:
                problems.append(f"pupil {number}: starts before the previous answer ended")
            previous_end = e
        except (ValueError, IndexError):
            pass  # already reported by expect()
        line += 5
    if len(lines) != line:
        problems.append(f"{len(lines)} lines, expected {line}")
    if problems:
        raise Fail("protocol:\n  " + "\n  ".join(problems) + "\n--- file ---\n" + raw.decode("utf-8", "replace"))
    log(f"protocol ok ({len(lines)} lines)")


def recorder_messages():
    try:
        with open(os.path.join(LOGS, "arecord.log"), errors="replace") as f:
            return f.read()[-2000:]
    except OSError:
        return ""


def check_mp3(path, min_seconds):
    probe = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=codec_name,sample_rate,channels,bit_rate:format=duration",
                 "-of", "default=noprint_wrappers=1", path])
    values = dict(l.split("=", 1) for l in probe.split() if "=" in l)
    want = {"codec_name": "mp3", "sample_rate": "44100", "channels": "2", "bit_rate": "192000"}
    wrong = {k: values.get(k) for k, v in want.items() if values.get(k) != v}
    if wrong:
        raise Fail(f"mp3 parameters: {wrong} (all: {values})")
    duration = float(values.get("duration", "0"))
    if duration < min_seconds:
        raise Fail(f"mp3 lasts {duration:.1f} s, expected at least {min_seconds} s")
    r = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "volumedetect",
                        "-f", "null", "-"], capture_output=True, text=True, timeout=120)
    m = re.search(r"max_volume: (-?[\d.]+|-inf) dB", r.stderr)
    mean = re.search(r"mean_volume: (-?[\d.]+|-inf) dB", r.stderr)
    peak = float(m.group(1)) if m and m.group(1) != "-inf" else float("-inf")
    if peak < -20:
        raise Fail(f"mp3 is (nearly) silent: max_volume {peak} dB")
    log(f"mp3 ok: {duration:.1f} s, max {peak} dB, mean {mean.group(1) if mean else '?'} dB")


# --- the steps -----------------------------------------------------------------

class Step:
    """What a step has started, for the runner to end whatever happens: the
    station, the speech played into the sink, and files to keep among the
    artifacts."""

    def __init__(self, name):
        self.name = name
        self.station = None
        self.speech = None
        self.kept = []

    def start_station(self, path_first=None):
        self.station = Station(path_first)
        return self.station

    def start_speech(self):
        self.speech = Speech()
        return self.speech

    def keep(self, *paths):
        self.kept.extend(paths)

    def end(self):
        if self.speech is not None:
            self.speech.stop()
        if self.station is not None:
            self.station.kill()
        for p in self.kept:
            if os.path.exists(p):
                os.makedirs(ARTIFACTS, exist_ok=True)
                subprocess.run(["cp", p, ARTIFACTS])


def run_step(name):
    """Runs one step and says how it went: on a failure, a screenshot of the
    moment (taken before the station is killed) and the reason; afterwards,
    however it ended, what it started is taken down. Returns the exit status."""
    step = Step(name)
    try:
        try:
            STEPS[name](step)
        except BaseException:
            if step.station is not None:
                log(f"failure: screenshot fail-{name}.png")
                screenshot(f"fail-{name}")
            raise
        finally:
            step.end()
    except Fail as e:
        log(f"FAIL ({name}): {e}")
        return 1
    except subprocess.TimeoutExpired as e:
        log(f"FAIL ({name}): a helper hung: {e}")
        return 1
    log(f"PASS ({name})")
    return 0


def first_message_answered(step, shot, main_shown):
    """Starts the station, takes its first message alone on the screen, and
    answers it with Return; main_shown says when the main window came too."""
    st = step.start_station()
    wid = st.wait_window(MESSAGE, 30)
    if st.windows(MAIN):
        raise Fail(f"main window shown {main_shown}")
    screenshot(shot)
    activate(wid)
    key("Return")
    return st, wid


def startup_noastra(step):
    st, wid = first_message_answered(step, "startup-noastra-message", "together with the operating-system message")
    seen_other = []
    end = time.monotonic() + 15
    while st.alive() and time.monotonic() < end:
        for w in st.windows(MESSAGE):
            if w["id"] != wid and w["id"] not in seen_other:
                seen_other.append(w["id"])
        time.sleep(0.1)
    if seen_other:
        raise Fail("another message followed the operating-system message")
    rc = st.wait_exit(1)
    if rc != 0:
        raise Fail(f"exit status {rc}, expected 0")
    log("without /etc/astra_version: one message, then exit 0")


def startup_astra(step):
    st, wid = first_message_answered(step, "startup-reminder", "before the reminder was closed")
    st.wait_gone(wid, "the reminder")
    main = st.wait_window(MAIN, 15)
    if st.windows(MESSAGE):
        raise Fail("a second message after the reminder")
    x, y, w, h = geometry(main)
    if w != 1024 or not CLIENT_HEIGHT + 10 <= h <= CLIENT_HEIGHT + 80:
        raise Fail(f"main window is {w}x{h}, expected 1024 x (menu bar + {CLIENT_HEIGHT})")
    sw, sh = screen_size()
    if abs(x + w / 2 - sw / 2) > 40 or abs(y + h / 2 - sh / 2) > 40:
        raise Fail(f"main window at {x},{y} is not centred on {sw}x{sh}")
    screenshot("startup-main-window")
    close_window(main)
    rc = st.wait_exit(15)
    if rc != 0:
        raise Fail(f"exit status {rc} after closing the main window, expected 0")
    log("with /etc/astra_version: reminder, main window, close -> exit 0")


def road(step):
    base = os.path.join(HOME, 'Запись 9 "А" группа')
    report = os.path.join(HOME, "Протокол 9А; $HOME")
    test_file = os.path.join(HOME, "test.ogg")
    for p in (base + ".ogg", base + ".mp3", report + ".txt", test_file, FLY_TERM_ARGS):
        if os.path.exists(p):
            os.remove(p)
    step.keep(base + ".mp3", report + ".txt")
    speech = step.start_speech()
    st = step.start_station()
    st.answer_message(30, "the start-up reminder")
    main = st.wait_window(MAIN, 15)
    screenshot("road-01-main")

    # Sound test: ten seconds recorded, then the question.
    speech.start()
    st.click_main(BTN_TEST)
    # With a fast clock the ten seconds may be over before a look.
    seen = wait_until("arecord of the sound test",
                      lambda: procs("arecord") or st.windows(CONFIRM), 10)
    if isinstance(seen[0], tuple):  # (pid, argv) of a running arecord
        rec = seen[0][1]
        if rec[1:] != ["-f", "cd", test_file]:
            raise Fail(f"sound test runs {rec}")
    st.answer_yes("the sound test", 10 / SPEED + 20)
    speech.stop()
    wait_until("aplay to be stopped", lambda: not procs("aplay"), 10)
    # The station removes the file before it stops the player, but under
    # the fast clock the player has ended on its own long before the
    # answer, so its end says nothing of the removal: wait for that.
    wait_until("test.ogg to be removed after the sound test",
               lambda: not os.path.exists(test_file), 10)
    if procs("arecord"):
        raise Fail("arecord still running after the sound test")
    screenshot("road-02-sound-test-accepted")

    # Session fields, then the start under the password.
    st.start_recording(base)
    speech.start()
    # The recording's time counts from its first sound on disk: the
    # recorder creates the file before its stream delivers anything.
    wait_until(f"{base}.ogg to be written",
               lambda: os.path.exists(base + ".ogg") and os.path.getsize(base + ".ogg") > 44, 20)
    recording_started = time.monotonic()
    rec = [a[1:] for _, a in procs("arecord")]
    if rec != [["-f", "cd", base + ".ogg"]]:
        raise Fail(f"recording runs {rec}")
    screenshot("road-03-recording")

    # Closing the window while recording is refused, silently.
    close_window(main)
    time.sleep(2)
    if not st.alive() or not st.windows(MAIN):
        raise Fail("main window closed while recording")
    if st.windows(MESSAGE):
        raise Fail("the refused close showed a message")

    # Pupils.
    answer = 3
    pupils = [("9А", "Иванов Пётр"), ("10Б", "Петрова Анна-Мария")]
    expected = []
    for cls, name in pupils:
        st.type_into(EDIT_CLASS, cls)
        st.type_into(EDIT_NAME, name)
        st.click_main(BTN_ANSWER_START)
        begun = st.answer_yes(f"Сохранить и начать беседу ({name})")
        time.sleep(answer)
        st.click_main(BTN_ANSWER_FINISH)
        ended = st.answer_yes(f"Завершить ({name})")
        expected.append((cls, name) + answer_bounds(begun, ended))
    screenshot("road-04-pupils")

    if FAKETIME:
        # The 15-minute limit: 30 s at this speed; the time-out's message.
        cls, name = "11В", "Сидоров Илья"
        st.type_into(EDIT_CLASS, cls)
        st.type_into(EDIT_NAME, name)
        full = st.answer_bar()
        st.click_main(BTN_ANSWER_START)
        begun = st.answer_yes(f"Сохранить и начать беседу ({name})")
        expected.append((cls, name) + st.time_out(full, begun))

    # Stop under the password; the conversion runs in fly-term.
    min_len = time.monotonic() - recording_started
    captured = (os.path.getsize(base + ".ogg") - 44) / 176400  # WAV, -f cd
    log(f"recorded {captured:.1f} s of {min_len:.1f} s before the stop")
    st.click_main(BTN_REC_STOP)
    st.answer_yes("Остановить запись")
    st.give_password("the stop")
    wait_until("the conversion to end (mp3 there, .ogg gone)",
               lambda: os.path.exists(base + ".mp3") and not os.path.exists(base + ".ogg")
               and not procs("ffmpeg"), 120)
    speech.stop()
    if procs("arecord"):
        raise Fail("arecord still running after the stop")
    try:
        with open(FLY_TERM_ARGS, "rb") as f:
            calls = f.read()
    except OSError:
        calls = b""
    want = ["-e", "ffmpeg", "-i", base + ".ogg", "-vn", "-ar", "44100", "-ac", "2",
            "-b:a", "192k", base + ".mp3"]
    got = [a.decode("utf-8", "replace") for a in calls.split(b"\0")[:-1]]
    if got != want:
        raise Fail(f"fly-term was called with {got}, expected {want}")
    screenshot("road-05-stopped")
    if captured < min(min_len * 0.8, min_len - 2):
        raise Fail(f"the recorder wrote only {captured:.1f} s in {min_len:.1f} s; "
                   f"its messages: {recorder_messages()!r}")
    check_mp3(base + ".mp3", captured - 0.5)

    # Protocol, saved through the menu.
    try:
        st.menu(["Down", "Return"], SAVE_REPORT)
    except Fail as e:
        raise Fail(f"menu Файл -> Сохранить отчет: {e}") from None
    st.save_as(SAVE_REPORT, report)
    wait_until("the protocol file", lambda: os.path.exists(report + ".txt"), 10)
    check_protocol(report + ".txt", expected, st.launched)

    # Playback window.
    try:
        play = st.menu(["Right", "Return"], PLAYBACK)
    except Fail as e:
        raise Fail(f"menu Прослушать: {e}") from None
    screenshot("road-06-playback")
    want = [base + ".mp3"]

    def vlc_on_mp3():
        ps = procs("vlc")
        return ps and all(a[-1:] == want for _, a in ps)
    st.click(play, PLAY_BTN, menu_bar=False)
    wait_until("cvlc playing the mp3", vlc_on_mp3, 15)
    st.click(play, PLAY_STOP_BTN, menu_bar=False)
    wait_until("the stop button to end cvlc", lambda: not procs("vlc"), 10)
    st.click(play, PLAY_BTN, menu_bar=False)
    wait_until("cvlc playing the mp3 again", vlc_on_mp3, 15)
    close_window(play)
    st.wait_gone(play, "the playback window")
    wait_until("closing the playback window to end cvlc", lambda: not procs("vlc"), 10)

    # Leave.
    close_window(st.main_window())
    rc = st.wait_exit(15)
    if rc != 0:
        raise Fail(f"exit status {rc}, expected 0")
    left = [n for n in ("arecord", "aplay", "vlc", "ffmpeg") if procs(n)]
    if left:
        raise Fail(f"still running after the end: {left}")
    log("whole road passed")


def typing(step):
    """The environment's typing: Cyrillic, blanks and quotes typed into an
    xterm come out whole, with the same typing as the road's."""
    typed = os.path.join(RUN, "tmp", "typed.txt")
    open(typed, "w").close()
    title = "Проверка ввода"
    xt = subprocess.Popen(["xterm", "-T", title, "-e", "sh", "-c",
                           'while IFS= read -r line; do printf "%s\\n" "$line" >>"$0"; done', typed],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def find():
            r = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True)
            return r.stdout.split()[0] if r.stdout.split() else None
        wid = wait_until("the xterm of the typing check", find, 15)
        want = 'Запись 9 "А" группа; $HOME'
        lines = []
        for attempt in range(1, 4):
            activate(wid)
            type_text(want)
            key("Return")
            wait_until("the typed line", lambda: len(open(typed).read().splitlines()) >= attempt, 10)
            lines = open(typed).read().splitlines()
            if lines[-1] == want:
                log(f"typing ok (try {attempt})")
                return
            log(f"typing, try {attempt}: came out as {lines[-1]!r}, typing again")
        raise Fail(f"typed text came out as {lines[-1]!r}, expected {want!r}, after 3 tries")
    finally:
        xt.terminate()
        xt.wait(timeout=10)


def window_shot(wid, name):
    """The window with its frame, as a reader of the docs sees it."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    time.sleep(0.6)  # the last change drawn
    run(["import", "-frame", "-window", wid, os.path.join(ARTIFACTS, name + ".png")], timeout=20)


def screenshots(step):
    """The pictures of docs/: the main window at rest, during a recording with
    an answer running, and the playback window with the converted MP3."""
    base = os.path.join(HOME, "Запись 9А")
    for p in (base + ".ogg", base + ".mp3"):
        if os.path.exists(p):
            os.remove(p)
    speech = step.start_speech()
    st = step.start_station()
    st.answer_message(30, "the start-up reminder")
    main = st.wait_window(MAIN, 15)
    window_shot(main, "shot-main")

    speech.start()
    st.click_main(BTN_TEST)
    st.answer_yes("the sound test", 10 / SPEED + 20)
    st.start_recording(base)
    wait_until(f"{base}.ogg to be written", lambda: os.path.exists(base + ".ogg"), 10)
    for cls, name, seconds in (("9А", "Иванов Пётр", 3), ("9А", "Петрова Анна", 0)):
        st.type_into(EDIT_CLASS, cls)
        st.type_into(EDIT_NAME, name)
        st.click_main(BTN_ANSWER_START)
        st.answer_yes(f"Сохранить и начать беседу ({name})")
        if seconds:
            time.sleep(seconds)
            st.click_main(BTN_ANSWER_FINISH)
            st.answer_yes(f"Завершить ({name})")
    time.sleep(12)  # the answer's bar has stepped down once
    window_shot(main, "shot-recording")

    st.click_main(BTN_ANSWER_FINISH)
    st.answer_yes("Завершить")
    st.click_main(BTN_REC_STOP)
    st.answer_yes("Остановить запись")
    st.give_password("the stop")
    wait_until("the conversion to end", lambda: os.path.exists(base + ".mp3") and not procs("ffmpeg"), 120)
    speech.stop()
    play = st.menu(["Right", "Return"], PLAYBACK)
    window_shot(play, "shot-playback")
    close_window(play)
    st.wait_gone(play, "the playback window")
    close_window(st.main_window())
    st.wait_exit(15)
    log("screenshots taken")


# --- a recording that the recorder splits into parts ---------------------------

def split_recording(step):
    """The real arecord, made to split every 2 s by a wrapper on PATH (as
    it does past 2 GiB), records into <base>-01.ogg, -02.ogg, ...; the stop
    converts all parts, in order, into the one MP3 and removes them."""
    base = os.path.join(HOME, "Долгая запись 'б'")
    parts_glob = re.compile(re.escape(os.path.basename(base)) + r"-(\d\d+)\.ogg")

    def parts():
        found = sorted((int(m.group(1)), os.path.join(HOME, n)) for n in os.listdir(HOME)
                       if (m := parts_glob.fullmatch(n)))
        return [p for _, p in found]

    for p in [base + ".ogg", base + ".mp3", FLY_TERM_ARGS] + parts():
        if os.path.exists(p):
            os.remove(p)
    wrapper_dir = os.path.join(RUN, "tmp", "splitting")
    os.makedirs(wrapper_dir, exist_ok=True)
    real = shutil.which("arecord")
    if not real:
        raise Fail("arecord not found")
    with open(os.path.join(wrapper_dir, "arecord"), "w") as f:
        f.write(f"#!/bin/sh\nexec '{real}' --max-file-time 2 \"$@\"\n")
    os.chmod(os.path.join(wrapper_dir, "arecord"), 0o755)
    speech = step.start_speech()
    st = step.start_station(path_first=wrapper_dir)
    st.answer_message(30, "the start-up reminder")
    st.wait_window(MAIN, 15)
    st.click_main(BTN_TEST)
    st.answer_yes("the sound test", 10 / SPEED + 20)
    wait_until("aplay to be stopped", lambda: not procs("aplay"), 10)

    st.start_recording(base)
    speech.start()
    # Counted from the first sound on disk, as in the road.
    wait_until(f"{base}.ogg to be written",
               lambda: parts() or os.path.exists(base + ".ogg") and os.path.getsize(base + ".ogg") > 44, 20)
    started = time.monotonic()
    wait_until("the recorder's third part", lambda: len(parts()) >= 3, 30)
    if os.path.exists(base + ".ogg"):
        raise Fail(f"{base}.ogg still there beside its parts")
    min_len = time.monotonic() - started
    captured = sum((os.path.getsize(p) - 44) / 176400 for p in parts())
    log(f"recorded {captured:.1f} s of {min_len:.1f} s in {len(parts())} parts")
    if captured < min(min_len * 0.8, min_len - 2):
        raise Fail(f"the recorder wrote only {captured:.1f} s in {min_len:.1f} s; "
                   f"its messages: {recorder_messages()!r}")
    screenshot("split-01-parts")

    st.click_main(BTN_REC_STOP)
    st.answer_yes("Остановить запись")
    st.give_password("the stop")
    wait_until("the conversion of the parts to end (mp3 there, parts gone)",
               lambda: os.path.exists(base + ".mp3") and not parts() and not procs("ffmpeg"), 120)
    speech.stop()
    with open(FLY_TERM_ARGS, "rb") as f:
        got = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
    inputs = [got[i + 1] for i, a in enumerate(got[:-1]) if a == "-i"]
    if len(inputs) < 3 or inputs != [f"{base}-{n:02d}.ogg" for n in range(1, len(inputs) + 1)]:
        raise Fail(f"fly-term was given the parts {inputs}")
    graph = "".join(f"[{i}:a]" for i in range(len(inputs))) + f"concat=n={len(inputs)}:v=0:a=1"
    if got[:2] != ["-e", "ffmpeg"] or graph not in got or got[-1] != base + ".mp3":
        raise Fail(f"fly-term was called with {got}")
    time.sleep(0.5)
    if st.windows(MESSAGE):
        raise Fail("a message after converting the parts")
    check_mp3(base + ".mp3", captured - 0.5)
    screenshot("split-02-converted")

    close_window(st.main_window())
    rc = st.wait_exit(15)
    if rc != 0:
        raise Fail(f"exit status {rc}, expected 0")
    log(f"split recording: {len(inputs)} parts converted into one MP3")


STEPS = {"startup-noastra": startup_noastra, "startup-astra": startup_astra, "road": road,
         "typing": typing, "screenshots": screenshots, "split": split_recording}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in STEPS:
        print(f"usage: {sys.argv[0]} {'|'.join(STEPS)}", file=sys.stderr)
        return 2
    return run_step(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
