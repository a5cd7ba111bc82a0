// The offscreen renderer of the command-line program, its WebKit view
// loaded from a module on first use.
#pragma once

#include <memory>

#include "Linux/FetchSeams.h"

// The thumbnail renderer over the WebKit view when a display can be opened
// and the module loads; otherwise the null renderer, with one line in the
// log. Main thread.
std::shared_ptr<IPageRenderer> LoadOffscreenRenderer();
