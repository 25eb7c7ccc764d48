/* Finds or closes a top-level X11 window by its title, for the end-to-end
 * tests on a bare Xvfb, where no window manager runs.
 *
 *   lw_x11_window find <title> [wait seconds] [process id]
 *     prints "<width> <height> <icon width> <icon height>" of the window
 *     (icon 0 0 when it has none)
 *   lw_x11_window close <title> [wait seconds] [process id]
 *     sends the window WM_DELETE_WINDOW, as a window manager does when the
 *     user clicks the close button
 *   lw_x11_window painted <title> <x> <y> <width> <height> [wait seconds] [process id]
 *     prints the moment (milliseconds since the epoch) at which a dark pixel
 *     first shows in that part of the window after it has been all light (a
 *     window not yet drawn may be black): for the benchmarks, which time what
 *     the window shows without a driver in the page
 *
 * Waits until a mapped window with that title (and, when given, of that
 * process) accepts WM_DELETE_WINDOW; exits 1 when none appeared in time. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom wm_protocols, wm_delete, net_wm_name, net_wm_icon, net_wm_pid, utf8_string;
static long wanted_pid;

/* The property's items (NULL when absent; free with XFree). */
static unsigned char* property(Display* d, Window w, Atom name, Atom type, long items, unsigned long* n) {
  Atom actual;
  int format;
  unsigned long after;
  unsigned char* data = NULL;
  *n = 0;
  if (XGetWindowProperty(d, w, name, 0, items, False, type, &actual, &format, n, &after, &data) != Success) return NULL;
  return data;
}

static int has_title(Display* d, Window w, const char* title) {
  unsigned long n;
  unsigned char* data = property(d, w, net_wm_name, utf8_string, 1024, &n);
  int same = data && strcmp((const char*)data, title) == 0;
  if (data) XFree(data);
  if (same) return 1;
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

static int of_process(Display* d, Window w) {
  if (wanted_pid == 0) return 1;
  unsigned long n;
  unsigned char* data = property(d, w, net_wm_pid, XA_CARDINAL, 1, &n);
  int same = data && n == 1 && ((long*)data)[0] == wanted_pid;
  if (data) XFree(data);
  return same;
}

static int accepts_delete(Display* d, Window w) {
  Atom* protocols = NULL;
  int count = 0, found = 0;
  if (XGetWMProtocols(d, w, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found |= protocols[i] == wm_delete;
    XFree(protocols);
  }
  return found;
}

static Window find(Display* d, Window w, const char* title) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && has_title(d, w, title) &&
      of_process(d, w) && accepts_delete(d, w))
    return w;
  Window root, parent, *children = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
  if (children) XFree(children);
  return found;
}

static void print_window(Display* d, Window w) {
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  unsigned long n;
  unsigned char* data = property(d, w, net_wm_icon, XA_CARDINAL, 2, &n);
  long icon_w = data && n == 2 ? ((long*)data)[0] : 0, icon_h = data && n == 2 ? ((long*)data)[1] : 0;
  if (data) XFree(data);
  printf("%d %d %ld %ld\n", attrs.width, attrs.height, icon_w, icon_h);
}

static void send_delete(Display* d, Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = wm_protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)wm_delete;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

/* The part of the window: -1 when it cannot be read, 1 when it holds a pixel
 * darker than mid grey, 2 when every pixel is light, else 0. */
static int shade_of(Display* d, Window w, int x, int y, int width, int height) {
  XImage* image = XGetImage(d, w, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return -1;
  int dark = 0, light = 1;
  for (int j = 0; j < height && !dark; ++j)
    for (int i = 0; i < width && !dark; ++i) {
      unsigned long p = XGetPixel(image, i, j);
      int sum = (int)(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
      dark = sum < 3 * 128;
      light = light && sum > 3 * 200;
    }
  XDestroyImage(image);
  return dark ? 1 : light ? 2 : 0;
}

static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start->tv_sec) + (now.tv_nsec - start->tv_nsec) / 1e9;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0; /* a window may vanish while the tree is walked */
}

int main(int argc, char** argv) {
  const int painted = argc > 1 && strcmp(argv[1], "painted") == 0;
  if (painted ? argc < 7 : argc < 3 || (strcmp(argv[1], "find") != 0 && strcmp(argv[1], "close") != 0)) {
    fprintf(stderr,
            "usage: %s find|close <title> [wait seconds] [process id]\n"
            "       %s painted <title> <x> <y> <width> <height> [wait seconds] [process id]\n",
            argv[0], argv[0]);
    return 2;
  }
  const char* title = argv[2];
  const int first = painted ? 7 : 3;
  double wait = argc > first ? atof(argv[first]) : 10.0;
  wanted_pid = argc > first + 1 ? atol(argv[first + 1]) : 0;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
  net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  utf8_string = XInternAtom(d, "UTF8_STRING", False);

  struct timespec start, pause = {0, 50 * 1000 * 1000};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    Window w = find(d, DefaultRootWindow(d), title);
    if (w) {
      if (painted) {
        const int x = atoi(argv[3]), y = atoi(argv[4]), width = atoi(argv[5]), height = atoi(argv[6]);
        struct timespec poll = {0, 1000 * 1000};
        int drawn = 0;
        for (;;) {
          const int shade = shade_of(d, w, x, y, width, height);
          if (shade == 2) drawn = 1;
          if (shade == 1 && drawn) break;
          if (seconds_since(&start) > wait) {
            fprintf(stderr, "nothing dark showed in the window's part %d,%d %dx%d\n", x, y, width, height);
            XCloseDisplay(d);
            return 1;
          }
          nanosleep(&poll, NULL);
        }
        struct timespec at;
        clock_gettime(CLOCK_REALTIME, &at);
        printf("%.0f\n", at.tv_sec * 1e3 + at.tv_nsec / 1e6);
      } else if (strcmp(argv[1], "find") == 0) {
        print_window(d, w);
      } else {
        send_delete(d, w);
      }
      XCloseDisplay(d);
      return 0;
    }
    if (seconds_since(&start) > wait) break;
    nanosleep(&pause, NULL);
  }
  fprintf(stderr, "no window titled \"%s\" appeared\n", title);
  XCloseDisplay(d);
  return 1;
}
