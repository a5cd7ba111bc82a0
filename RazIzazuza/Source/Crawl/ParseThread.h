// Reads one collected page on the crawl thread: markup through the link
// extractor, anything else titled by its address; then the page check.
#pragma once

#include "Linux/Thread.h"

class CPage;
class CValidator;

class CParseThread : public CWorkerThread {
public:
    // Neither is owned.
    CParseThread(CPage* page, CValidator* validator) : m_page(page), m_validator(validator) {}
    ~CParseThread() override = default;

    void Run() override;

    // Whether the page's effective MIME type is one the "html" validator reads.
    static bool IsMarkup(const CPage* page);

private:
    CPage* m_page;
    CValidator* m_validator;
};
