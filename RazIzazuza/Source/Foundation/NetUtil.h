// Putting a finished temporary file in place.
#pragma once

class CNetUtil {
public:
    // Renames the temporary file onto the final path, replacing a file already
    // there. On failure logs one level-4 line with the system error number and
    // answers false; nothing is retried.
    static bool RenameTempFile(const wchar_t* tempPath, const wchar_t* finalPath);
};
