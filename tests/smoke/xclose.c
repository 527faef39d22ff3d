/* Finds a top-level X window by its title and either reports it or asks it to close the
 * way a window manager does (WM_DELETE_WINDOW), so tests close windows as a user would.
 * TITLE may list several titles separated by "|" (a window whose title changes as it loads).
 *
 *   xclose wait  TITLE [SECONDS]   print "WIDTHxHEIGHT" once the window is mapped
 *   xclose close TITLE             send WM_DELETE_WINDOW to it
 *   xclose count TITLE             print how many such windows exist
 *   xclose shot  TITLE FILE        write the window's pixels to FILE as a binary PPM
 *   xclose damage TITLE SECONDS    print every area of the window drawn again, one line each,
 *                                  "SECONDS X Y WIDTH HEIGHT" (monotonic time), for SECONDS
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Whether `name` is one of the "|"-separated titles of `titles`. */
static int title_matches(const char* name, const char* titles) {
  size_t len = strlen(name);
  for (const char* p = titles;;) {
    const char* end = strchr(p, '|');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n == len && strncmp(p, name, n) == 0) return 1;
    if (!end) return 0;
    p = end + 1;
  }
}

/* The UTF-8 title (_NET_WM_NAME) when the window has one, else WM_NAME. */
static int has_title(Display* d, Window w, const char* title) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* value = NULL;
  if (XGetWindowProperty(d, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &value) == Success && value) {
    int found = type == utf8 && title_matches((const char*)value, title);
    XFree(value);
    return found;
  }
  XTextProperty prop;
  int found = 0;
  if (XGetWMName(d, w, &prop) && prop.value) {
    found = title_matches((const char*)prop.value, title);
    XFree(prop.value);
  }
  return found;
}

static int find_windows(Display* d, Window w, const char* title, Window* out, int max, int n) {
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  XWindowAttributes attr;
  if (has_title(d, w, title) && XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable) {
    if (n < max) out[n] = w;
    n++;
  }
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) n = find_windows(d, children[i], title, out, max, n);
    if (children) XFree(children);
  }
  return n;
}

/* Windows come and go while the tree is walked (a window the program just closed, say). Xlib's
 * own handler would end this program on the first request about a window that is gone; such
 * a window simply does not match. */
static int ignore_x_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

/* The shift that brings a colour mask's lowest bit to bit 0. */
static int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  return shift;
}

static int write_ppm(Display* d, Window w, const char* path) {
  XWindowAttributes attr;
  if (!XGetWindowAttributes(d, w, &attr)) return 1;
  XImage* image = XGetImage(d, w, 0, 0, (unsigned)attr.width, (unsigned)attr.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  FILE* out = fopen(path, "wb");
  if (!out) {
    XDestroyImage(image);
    return 1;
  }
  int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
  unsigned long rm = image->red_mask >> rs, gm = image->green_mask >> gs, bm = image->blue_mask >> bs;
  fprintf(out, "P6\n%d %d\n255\n", attr.width, attr.height);
  for (int y = 0; y < attr.height; y++) {
    for (int x = 0; x < attr.width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(unsigned char)(((p >> rs) & rm) * 255 / (rm ? rm : 1)),
                              (unsigned char)(((p >> gs) & gm) * 255 / (gm ? gm : 1)),
                              (unsigned char)(((p >> bs) & bm) * 255 / (bm ? bm : 1))};
      fwrite(rgb, 1, 3, out);
    }
  }
  XDestroyImage(image);
  return fclose(out) == 0 ? 0 : 1;
}

static double monotonic_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Reports the window's damage as raw rectangles, each as soon as the server sends it. */
static int print_damage(Display* d, Window w, double seconds) {
  int event_base, error_base, major = 1, minor = 1;
  if (!XDamageQueryExtension(d, &event_base, &error_base) || !XDamageQueryVersion(d, &major, &minor)) return 1;
  XDamageCreate(d, w, XDamageReportRawRectangles);
  XSync(d, False);
  /* A new damage object first reports the whole window; only what is drawn from now on counts. */
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  double end = monotonic_seconds() + seconds;
  while (monotonic_seconds() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != event_base + XDamageNotify) continue;
      const XDamageNotifyEvent* de = (const XDamageNotifyEvent*)&e;
      printf("%.4f %d %d %d %d\n", monotonic_seconds(), de->area.x, de->area.y, de->area.width, de->area.height);
    }
    usleep(1000);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: xclose wait|close|count TITLE [SECONDS] | shot TITLE FILE | damage TITLE SECONDS\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xclose: cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const char* mode = argv[1];
  const char* title = argv[2];
  Window found[16];
  int n = find_windows(d, DefaultRootWindow(d), title, found, 16, 0);

  if (strcmp(mode, "count") == 0) {
    printf("%d\n", n);
    return 0;
  }
  if (strcmp(mode, "wait") == 0) {
    int tenths = (argc > 3 ? atoi(argv[3]) : 20) * 10;
    while (n == 0 && tenths-- > 0) {
      usleep(100000);
      n = find_windows(d, DefaultRootWindow(d), title, found, 16, 0);
    }
    if (n == 0) return 1;
    XWindowAttributes attr;
    XGetWindowAttributes(d, found[0], &attr);
    printf("%dx%d\n", attr.width, attr.height);
    return 0;
  }
  if (strcmp(mode, "shot") == 0) {
    if (n == 0 || argc < 4) return 1;
    return write_ppm(d, found[0], argv[3]);
  }
  if (strcmp(mode, "damage") == 0) {
    if (n == 0 || argc < 4) return 1;
    return print_damage(d, found[0], atof(argv[3]));
  }
  if (strcmp(mode, "close") == 0) {
    if (n == 0) return 1;
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = found[0];
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, found[0], False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
  }
  return 2;
}
