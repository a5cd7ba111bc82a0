// The entry of the WebKit view when it is loaded as a module: the program
// maps WebKitGTK and GTK (and the hundred libraries behind them) only when
// a display can be opened.
#include <gtk/gtk.h>

#include "Linux/WebKit/WebKitView.h"

extern "C" __attribute__((visibility("default"))) IOffscreenView* ZenCreateWebKitView(int width, int height) {
    if (!gtk_init_check(nullptr, nullptr))
        return nullptr;
    return new CWebKitView(width, height);
}
