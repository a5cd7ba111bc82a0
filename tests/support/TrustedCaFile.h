// The certificates transfers trust, set the way OpenSSL reads them on Linux:
// the SSL_CERT_FILE environment variable. While the object lives the variable
// names the file given to Use (unset for an empty path: the system's store);
// its earlier value comes back with the object.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace testsupport {

class CTrustedCaFile {
public:
    CTrustedCaFile() {
        if (const char* value = ::getenv(kVariable)) m_saved = value;
    }
    explicit CTrustedCaFile(const std::string& path) : CTrustedCaFile() { Use(path); }
    ~CTrustedCaFile() { Use(m_saved.value_or(std::string())); }
    CTrustedCaFile(const CTrustedCaFile&) = delete;
    CTrustedCaFile& operator=(const CTrustedCaFile&) = delete;

    // Set before a transfer starts: transfers read it as they are set up.
    void Use(const std::string& path) {
        if (path.empty()) {
            ::unsetenv(kVariable);
        } else {
            ::setenv(kVariable, path.c_str(), 1);
        }
    }

private:
    static constexpr const char* kVariable = "SSL_CERT_FILE";
    std::optional<std::string> m_saved;
};

}  // namespace testsupport
