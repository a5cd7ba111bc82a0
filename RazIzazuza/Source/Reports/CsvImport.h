// Imports the user's figures from a comma-separated file: each line that names
// a page of the results gives that page a small XML fragment of values, each
// carrying its column's largest number.
#pragma once

#include <cstdio>
#include <optional>
#include <vector>

#include "Foundation/EngineTypes.h"

struct CsvColumn {
    NarrowString m_name;
    double m_max = 0.0;
};

// Imports the file when its name holds ".csv" (any case); bit 2 of flags
// first empties every page's imported data, once the file is open. Numbers
// are read in the user's locale on this thread only. Answers the number of
// data lines that gave a page values; a file that cannot be read throws
// CReadError.
int ImportCsvData(const WideString& path, long flags);
// Both passes over one file; throws CReadError when it cannot be opened.
int ImportCsvFile(const WideString& path);
// Both passes over an open file.
int ImportCsvStream(FILE* file, const WideString& path);
// One line (its line end included): 1 when pass 1 wrote a value for a page,
// -1 to end pass 0 at a second header, else 0.
int ImportCsvLine(char* line, std::vector<CsvColumn>& columns, int pass);
// Cuts the next field out of the line in place and advances the cursor (null
// after the last field); null when there is none.
char* NextCsvField(char*& rest);
// The text without the current locale's thousands separator.
NarrowString StripThousandsSeparator(const char* text);
