/* Starts a GUI program and times it to its main window on an X display
   without a window manager, where a program's top-level windows are mapped
   straight onto the root window.
     startup_probe [--answer] [--end] -- PROGRAM [ARGS...]
   --answer: the first window is a message box; it is answered with Return
   and the main window is the next one. The time the probe takes to answer
   is left out of the figure.
   --end: the program is ended with SIGTERM as soon as its main window is
   mapped; without it, the program is waited for to quit by itself.
   Prints: startup_us=N maxrss_kb=N width=N height=N */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

/* The size a top-level window was last created or configured with, as the
   root window's events tell it: a program that quits the moment its window
   is mapped has destroyed the window before it could be asked. */
enum { kSizes = 64 };
static struct {
  Window window;
  int width, height;
} sizes[kSizes];
static int next_size;

static void NoteSize(Window window, int width, int height) {
  for (int i = 0; i < kSizes; ++i) {
    if (sizes[i].window == window) {
      sizes[i].width = width;
      sizes[i].height = height;
      return;
    }
  }
  sizes[next_size].window = window;
  sizes[next_size].width = width;
  sizes[next_size].height = height;
  next_size = (next_size + 1) % kSizes;
}

static void SizeOf(Window window, int* width, int* height) {
  for (int i = 0; i < kSizes; ++i) {
    if (sizes[i].window == window) {
      *width = sizes[i].width;
      *height = sizes[i].height;
      return;
    }
  }
}

/* A window that is gone by the time it is asked about is no failure of the
   probe; any other error still ends it. */
static int IgnoreGoneWindows(Display* dpy, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  char text[128];
  XGetErrorText(dpy, error->error_code, text, sizeof text);
  fprintf(stderr, "startup_probe: X error %s\n", text);
  exit(1);
}

/* The next top-level map on the root window, or 0 after the deadline. */
static Window NextMap(Display* dpy, Window root, long long deadline) {
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == CreateNotify && ev.xcreatewindow.parent == root)
        NoteSize(ev.xcreatewindow.window, ev.xcreatewindow.width, ev.xcreatewindow.height);
      if (ev.type == ConfigureNotify && ev.xconfigure.event == root)
        NoteSize(ev.xconfigure.window, ev.xconfigure.width, ev.xconfigure.height);
      if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect) return ev.xmap.window;
    }
    long long left = deadline - NowUs();
    if (left <= 0) return 0;
    struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
    if (poll(&pfd, 1, (int)(left / 1000) + 1) < 0 && errno != EINTR) return 0;
  }
}

static void PressReturn(Display* dpy, Window root, Window window) {
  XKeyEvent key;
  memset(&key, 0, sizeof key);
  key.display = dpy;
  key.window = window;
  key.root = root;
  key.subwindow = None;
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(dpy, XK_Return);
  key.type = KeyPress;
  XSendEvent(dpy, window, True, KeyPressMask, (XEvent*)&key);
  key.type = KeyRelease;
  XSendEvent(dpy, window, True, KeyReleaseMask, (XEvent*)&key);
  XFlush(dpy);
}

int main(int argc, char** argv) {
  int answer = 0, end = 0, first = 1;
  while (first < argc && strcmp(argv[first], "--") != 0) {
    if (strcmp(argv[first], "--answer") == 0) answer = 1;
    else if (strcmp(argv[first], "--end") == 0) end = 1;
    else {
      fprintf(stderr, "startup_probe: unknown option %s\n", argv[first]);
      return 2;
    }
    ++first;
  }
  if (first + 1 >= argc) {
    fprintf(stderr, "usage: startup_probe [--answer] [--end] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "startup_probe: no display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreGoneWindows);
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  long long start = NowUs();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    close(ConnectionNumber(dpy));
    execvp(argv[first + 1], argv + first + 1);
    _exit(127);
  }
  long long deadline = start + 60 * 1000000LL;
  long long left_out = 0;
  Window window = NextMap(dpy, root, deadline);
  if (window && answer) {
    long long shown = NowUs();
    PressReturn(dpy, root, window);
    left_out = NowUs() - shown;
    window = NextMap(dpy, root, deadline);
  }
  long long mapped = NowUs();
  int width = 0, height = 0;
  if (window) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, window, &attrs)) {
      width = attrs.width;
      height = attrs.height;
    } else {
      SizeOf(window, &width, &height);
    }
  }
  int status = 0;
  struct rusage usage;
  if (end || !window) kill(pid, SIGTERM);
  pid_t done = wait4(pid, &status, 0, &usage);
  XCloseDisplay(dpy);
  if (!window) {
    fprintf(stderr, "startup_probe: %s mapped no %swindow\n", argv[first + 1], answer ? "main " : "");
    return 1;
  }
  if (done != pid) return 1;
  printf("startup_us=%lld maxrss_kb=%ld width=%d height=%d\n", mapped - start - left_out, usage.ru_maxrss, width,
         height);
  return 0;
}
