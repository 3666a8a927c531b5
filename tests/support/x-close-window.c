/* Asks a window to close the way a window manager does: a WM_DELETE_WINDOW client message.
 *
 *   x-close-window TITLE    closes the first viewable window whose name is exactly TITLE
 *
 * Under Xvfb there is no window manager to send it, and destroying the window from outside
 * (xdotool windowclose) is not what a user's close does. Exit status 1 when no window matches. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

/* A window may go away while the tree is walked (another program closing): the request about it
 * fails, and that window is skipped instead of ending this program. */
static int ignore_error(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static Window find(Display* display, Window window, const char* title) {
  XWindowAttributes attributes;
  char* name = NULL;
  if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
      XFetchName(display, window, &name) && name) {
    const int match = strcmp(name, title) == 0;
    XFree(name);
    if (match) return window;
  }
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = find(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_error);
  const Window window = find(display, DefaultRootWindow(display), argv[1]);
  if (!window) {
    fprintf(stderr, "no viewable window named \"%s\"\n", argv[1]);
    XCloseDisplay(display);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
