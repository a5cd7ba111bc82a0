/*
 * Probes a media file and writes the facts as attributes, along with the length of the part that
 * the page's address selects. ParseMimeType drives it: ParseMedia fills the member fields, and
 * GetFragmentDuration then reads the duration from them, so the probe has to run first. Times are
 * whole milliseconds throughout.
 */
#include "Check/MediaValidator.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Linux/MediaProbe.h"
#include "Linux/Thread.h"

namespace {

// Truncated; out-of-range and NaN texts are held to what an int64 can carry.
std::int64_t SecondsToMs(double seconds) {
    const double ms = seconds * 1000;
    // Only NaN differs from itself. It has to be caught here, since clamp would let it through and
    // its conversion to an integer is undefined.
    if (!(ms == ms)) return 0;
    // 1.5 seconds gives 1500. The bounds lie well inside an int64, so an infinite value becomes
    // 9.0e15 and converts cleanly.
    return static_cast<std::int64_t>(std::clamp(ms, -9.0e15, 9.0e15));
}

}  // namespace

CMediaValidator::CMediaValidator(CValidator* owner) : CValidator(owner) {}

void CMediaValidator::Init() {}

void CMediaValidator::Term() {}

void CMediaValidator::HashMimeType(const WideString&, const char*) {}

void CMediaValidator::ParseMimeType(const char*, std::size_t, const char*) {}

void CMediaValidator::ParseMimeType(const WideString& path, const char*) {
    // The result is only used for the log line at the end: the attributes are written even when
    // the file did not open.
    const bool ok = ParseMedia(path);
    SetAttributeLong(L"width", m_width);
    SetAttributeLong(L"height", m_height);
    SetAttributeLong(L"loop-count", m_loopCount);
    SetAttributeLong(L"duration", m_duration);
    SetAttributeBool(L"corrupt", m_corrupt);
    SetAttributeBool(L"has-audio", m_hasAudio);
    SetAttributeBool(L"has-video", m_hasVideo);
    SetAttributeLong(L"total-duration", GetFragmentDuration());
    if (!ok) g_theLog.Log(kLogError, "CMediaValidator::ParseMimeType %ls failed\n", path.c_str());
}

bool CMediaValidator::ParseMedia(const WideString& path) {
    MediaProbeFacts facts;
    const bool opened = ProbeMediaFile(path, facts);
    m_hasVideo = facts.m_hasVideo;
    m_width = facts.m_width;
    m_height = facts.m_height;
    m_duration = facts.m_duration;
    m_hasAudio = facts.m_hasAudio;
    if (facts.m_soundCheckStopped)
        g_theLog.Log(kLogError, "CMediaValidator::ParseMedia %ls sound check stopped at its bound\n", path.c_str());
    return opened;
}

std::int64_t CMediaValidator::GetFragmentDuration() const {
    const std::int64_t duration = m_duration;
    CPage* page = GetPage() ? GetPage() : (GetOwner() ? GetOwner()->GetPage() : nullptr);
    if (!page) return duration;
    UtfString fragment;
    {
        // The link is read under the lock and its fragment copied out, so the parsing below needs
        // no lock.
        CThreadLock guard(g_theWeb.GetMutex());
        if (const CLink* link = page->GetOwnLink()) fragment = link->GetFragment();
    }
    const std::string text(fragment.begin(), fragment.end());
    // The range must open the fragment; with anything else there, or no fragment, the whole
    // duration counts.
    if (text.compare(0, 2, "t=") != 0) return duration;
    const char* number = text.c_str() + 2;
    char* end = nullptr;
    // When no number follows, strtod returns 0 and leaves end where it began, so "t=,10" starts at
    // 0 and its comma is still found.
    std::int64_t start = SecondsToMs(std::strtod(number, &end));
    if (start < 0) start = 0;
    // A start past the end is pulled back to it, which leaves 0 milliseconds and never a negative
    // length.
    if (start > duration) start = duration;
    if (end && *end == ',') {
        const std::int64_t stop = SecondsToMs(std::strtod(end + 1, nullptr));
        if (stop < start) return 0;
        // For a duration of 60000, "t=10,25" gives 15000 and "t=50,90" gives 10000, as the stop is
        // held to the duration. "t=10" takes the return below and gives 50000.
        return std::min(stop, duration) - start;
    }
    return duration - start;
}
