// The user's custom dictionary "custom.dict" and the line reader it shares
// with the delta word lists.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "Analysis/SpellChecker.h"
#include "Analysis/TextAnalysis.h"
#include "Foundation/DebugLog.h"
#include "Foundation/NetUtil.h"
#include "Foundation/TextConvert.h"
#include "Linux/NativePath.h"
#include "Linux/WinFiles.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"

namespace {

constexpr std::size_t kMaxPiece = 255;

// Changed by the desktop and the scan-settings reader while a check reads it.
struct CustomDictionary {
    std::mutex lock;
    std::set<WideString> words;  // code-point order
    // Additions so far and at the last save: they differ while it is changed.
    std::uint64_t additions = 0;
    std::uint64_t saved = 0;
};

CustomDictionary& TheCustomDictionary() {
    static CustomDictionary dictionary;
    return dictionary;
}

// The folder and the file name are joined as they are, so the folder must bring its own trailing
// separator. A null folder leaves the bare file name.
WideString CustomDictionaryPath() {
    const wchar_t* folder = GetRuleGlobalPrefs().GetDictionaryDir(2);
    return WideString(folder ? folder : L"") + L"custom.dict";
}

// write() may take fewer bytes than offered, so the loop continues from the first unwritten byte.
// An interrupted call is repeated; a result of 0 counts as failure, which rules out an endless
// loop.
bool WriteAll(int fd, const NarrowString& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Skips a leading UTF-8 byte order mark and hands over the text in pieces without their line ends.
// A line of 600 characters arrives as pieces of 255, 255 and 90; blank lines arrive as empty
// pieces.
void ForEachDictionaryLine(const NarrowString& content, const std::function<void(const WideString&)>& take) {
    std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const WideString text = Utf8ToWide(content.substr(start));
    WideString piece;
    std::size_t i = 0;
    while (i < text.size()) {
        // One read of at most 255 characters, up to and including a LF.
        const std::size_t from = i;
        while (i < text.size() && i - from < kMaxPiece) {
            if (text[i++] == L'\n') break;
        }
        piece.assign(text, from, i - from);
        const std::size_t end = piece.find_first_of(L"\r\n");
        if (end != WideString::npos) piece.resize(end);
        take(piece);
    }
}

void CTextAnalysis::AddCustomWord(const wchar_t* word) {
    if (!word) return;
    CustomDictionary& dictionary = TheCustomDictionary();
    std::lock_guard<std::mutex> guard(dictionary.lock);
    // Counts a word that is already present too, so adding it again makes the next save write the
    // file.
    ++dictionary.additions;
    dictionary.words.insert(word);
}

bool CTextAnalysis::IsCustomWord(const WideString& word) {
    CustomDictionary& dictionary = TheCustomDictionary();
    std::lock_guard<std::mutex> guard(dictionary.lock);
    return dictionary.words.count(word) != 0;
}

bool ReadDictionaryFile(const WideString& path, NarrowString& content) {
    FILE* raw = nullptr;
    const errno_t error = wfopen_s(&raw, path.c_str(), L"rt, ccs=UTF-8");
    if (!raw) {
        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", path.c_str(), error);
        return false;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> file(raw, &std::fclose);
    content.clear();
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) content.append(buffer, n);
    return true;
}

// Merges the file into the words in memory. The file is read before the lock is taken, so checks
// do not wait for the disk, and additions stays unchanged, so loading alone does not cause a save.
void CTextAnalysis::LoadCustomDictionary() {
    NarrowString content;
    if (!ReadDictionaryFile(CustomDictionaryPath(), content)) return;
    CustomDictionary& dictionary = TheCustomDictionary();
    std::lock_guard<std::mutex> guard(dictionary.lock);
    ForEachDictionaryLine(content, [&](const WideString& word) { dictionary.words.insert(word); });
}

// Copies the words under the lock, writes them to a temporary file without it, then renames that
// file over the dictionary. Returns true at once when nothing was added since the last save.
bool CTextAnalysis::SaveCustomDictionary() {
    CustomDictionary& dictionary = TheCustomDictionary();
    NarrowString content;
    std::uint64_t additions;
    {
        std::lock_guard<std::mutex> guard(dictionary.lock);
        additions = dictionary.additions;
        if (additions == dictionary.saved) return true;
        for (const WideString& word : dictionary.words) content += WideToUtf8(word) + "\n";
    }
    const WideString path = CustomDictionaryPath();
    // A fresh name of our own beside the file, never a link planted there.
    NarrowString temp = ToNativePath(path) + ".tmp.XXXXXX";
    // mkostemp fills in the X characters within temp, so the later rename and unlink use the real
    // name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", (path + L".tmp").c_str(), errno);
        return false;
    }
    const bool written = WriteAll(fd, content);
    // Kept because close() may overwrite errno.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    const WideString wideTemp = FromNativePath(temp);
    if (!written || !closed) {
        g_theLog.Log(kLogError, "CTextAnalysis::SaveCustomDictionary: writing %ls failed %d\n", wideTemp.c_str(),
                     written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
    }
    if (!CNetUtil::RenameTempFile(wideTemp.c_str(), path.c_str())) {
        ::unlink(temp.c_str());
        return false;
    }
    std::lock_guard<std::mutex> guard(dictionary.lock);
    // Stores the count from the snapshot, not the current one: if it was 5 and a sixth word came
    // during the write, 6 and 5 differ and the next save picks it up.
    dictionary.saved = additions;
    return true;
}
