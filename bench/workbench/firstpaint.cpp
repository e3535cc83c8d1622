// Starts a command and reports, in milliseconds from its start, when a window whose title
// begins with a given text first shows a given colour over a given number of pixels. Reads the
// X server's own pixels, so it measures any program the same way, without its cooperation.
//
//   quelmari_firstpaint TITLE_PREFIX RRGGBB MIN_PIXELS TIMEOUT_MS -- COMMAND [ARGS...]
//
// Prints "pid=<pid> first_paint_ms=<ms>" and leaves the command running (its output goes to
// /dev/null); exits 1 on time-out.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0; // a window may go away or change between two requests
}

std::string windowTitle(Display *display, Window window)
{
    static const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// The first viewable top-level window (or child of one, for reparenting setups) with the title.
Window findWindow(Display *display, Window parent, const std::string &prefix, int depth = 0)
{
    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (windowTitle(display, children[i]).rfind(prefix, 0) == 0)
            found = children[i];
        else if (depth < 2)
            found = findWindow(display, children[i], prefix, depth + 1);
    }
    if (children)
        XFree(children);
    return found;
}

long countColour(Display *display, Window window, unsigned long colour)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    // Read the screen where the window lies: what the window itself returns for GL-drawn
    // content depends on the driver, the screen is what a person sees.
    const Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    const int width = std::min(attributes.width, screenWidth - x);
    const int height = std::min(attributes.height, screenHeight - y);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return 0;
    XImage *image = XGetImage(display, root, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return 0;
    long count = 0;
    if (image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->blue_mask == 0xff) {
        for (int y = 0; y < image->height; ++y) {
            const auto *line = reinterpret_cast<const uint32_t *>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x)
                count += (line[x] & 0xffffff) == colour;
        }
    } else {
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                count += (XGetPixel(image, x, y) & 0xffffff) == colour;
    }
    XDestroyImage(image);
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::fprintf(stderr, "usage: %s TITLE_PREFIX RRGGBB MIN_PIXELS TIMEOUT_MS -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    const unsigned long colour = std::strtoul(argv[2], nullptr, 16);
    const long minPixels = std::atol(argv[3]);
    const auto timeout = std::chrono::milliseconds(std::atol(argv[4]));

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // The command's own output would hold the caller's pipe open after this program ends.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(ConnectionNumber(display));
        execvp(argv[6], argv + 6);
        _exit(127);
    }

    while (std::chrono::steady_clock::now() - start < timeout) {
        // Looked up every time: toolkits replace a window while it is being set up.
        const Window window = findWindow(display, DefaultRootWindow(display), prefix);
        if (window && countColour(display, window, colour) >= minPixels) {
            const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("pid=%d first_paint_ms=%.0f\n", int(pid), ms);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("pid=%d first_paint_ms=timeout\n", int(pid));
    return 1;
}
