// The command-line host: every Host... operation of the engine, the console
// lines of a run and the state word. Lines from the crawl thread and the
// download workers go out whole, one at a time, and the printed percent never
// goes down.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where finished lines go (one call per line, newline included) and where the
// time of the status throttle comes from. Both are replaceable for tests;
// null puts standard output and the engine's wall clock back.
using ConsoleSink = std::function<void(const std::string& line)>;
using ConsoleClock = std::int64_t (*)();
void SetConsoleSink(ConsoleSink sink);
void SetConsoleClock(ConsoleClock clock);
// Percent 0, sub-range 0..100, no status printed yet, state word 0.
void ResetConsoleHost();

// The state word alone (the interrupt watch moves it).
void SetCrawlerStateWord(int state);

// State word 2, then the opening line; state word 4, then the closing line.
void BeginScanOutput();
void EndScanOutput();

// "<message type='%s'>%s</message>": the text escaped, line breaks kept.
void PrintMessageLine(const char* type, const std::wstring& text);
// A line written as it is.
void PrintRawLine(const std::string& line);

// "7 seconds", "1 hour 2 mins 5 secs", "1 day 1 hours 1 mins".
std::string FormatTimeSpan(std::int64_t seconds);
