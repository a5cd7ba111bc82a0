// STAND-IN for the view-source and thumbnail files until that subsystem
// arrives: SaveViewSource only records its call and shows it to the
// observer. The real
// implementation replaces this file (and its header) whole.
#include "Crawl/PageViewSourceStandIn.h"

#include <mutex>
#include <string>

#include "Crawl/Page.h"
#include "Foundation/StandInJournal.h"

namespace {

std::mutex g_observerLock;
ViewSourceObserver g_observer;

}  // namespace

void SetViewSourceObserver(ViewSourceObserver observer) {
    std::lock_guard<std::mutex> guard(g_observerLock);
    g_observer = std::move(observer);
}

WideString CPage::SaveViewSource(CValidator* validator, int view, bool replace) {
    const std::string entry =
        "CPage::SaveViewSource view=" + std::to_string(view) + " replace=" + (replace ? "1" : "0");
    StandInCall(entry.c_str());
    ViewSourceObserver observer;
    {
        std::lock_guard<std::mutex> guard(g_observerLock);
        observer = g_observer;
    }
    if (observer) observer(this, validator, view);
    return {};
}
