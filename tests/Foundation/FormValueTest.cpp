// Protected form values: AES-256-GCM under a per-scope key file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Foundation/FormValue.h"
#include "Linux/FormKeyStore.h"
#include "TestFolders.h"

namespace {

using testsupport::CatchError;
using testsupport::CTempFolder;

// A file that can't be opened gives an empty string, so the checks on a key's size also catch a
// missing key.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat looks at the entry itself, not at what a link leads to. The mask 07777 keeps the setuid,
// setgid and sticky bits, so that one of those set by mistake would fail the comparison too.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class FormValueTest : public ::testing::Test {
protected:
    // The folder does not exist yet at this point; making it is part of the store's work on first
    // use.
    void SetUp() override { UseFolder(m_root.Dir() + "config/zentrope"); }
    // The key store is global to the process, so it is taken out again and does not reach later
    // tests.
    void TearDown() override { SetFormKeyStore(nullptr); }

    // Puts a new store object in place even for the same folder, so that anything an earlier
    // object may have kept about its keys plays no part.
    void UseFolder(const std::string& folder) {
        m_folder = folder;
        m_store = std::make_shared<CFileFormKeyStore>(folder);
        SetFormKeyStore(m_store);
    }
    std::string KeyPath(int scope) const { return m_store->GetKeyPath(scope); }

    CTempFolder m_root;
    std::string m_folder;
    std::shared_ptr<CFileFormKeyStore> m_store;
};

// Covers an empty value, non-ASCII text and a value of 10242 bytes (10240 plus the two bytes of
// "é"), each in both scopes.
TEST_F(FormValueTest, ValuesRoundTripExactly) {
    const UtfString cases[] = {MakeUtf(""), MakeUtf("pässwörd"), UtfString(10 * 1024, 'x') + MakeUtf("é")};
    for (const UtfString& value : cases) {
        for (int scope : {1, 2}) {
            const UtfString text = EncryptFormValue(value, scope);
            EXPECT_EQ(text.substr(0, 3), MakeUtf("v1:"));
            // The plain value must not be readable in the result. An empty string is found in any
            // text, so for the empty value a control character is searched instead.
            EXPECT_EQ(text.find(value.empty() ? MakeUtf("\x01") : value), UtfString::npos);
            const auto back = DecryptFormValue(text, scope);
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(*back, value);
        }
    }
}

// The key is the same for both calls, so the difference comes from the 12 bytes at the start of
// the payload, which must be new for each value. GCM depends on this, and equal stored texts would
// give away equal values.
TEST_F(FormValueTest, SameValueTwiceGivesTwoTexts) {
    EXPECT_NE(EncryptFormValue(MakeUtf("secret"), 1), EncryptFormValue(MakeUtf("secret"), 1));
}

TEST_F(FormValueTest, ForeignTamperedAndMalformedTextsFail) {
    const UtfString text = EncryptFormValue(MakeUtf("secret"), 1);
    // Scope 2 has another key, and the scope number is also part of the authenticated data.
    EXPECT_FALSE(DecryptFormValue(text, 2).has_value());
    EXPECT_FALSE(DecryptFormValue(text.substr(3), 1).has_value());
    EXPECT_FALSE(DecryptFormValue(MakeUtf("%%%"), 1).has_value());
    EXPECT_FALSE(DecryptFormValue(MakeUtf("v1:%%%"), 1).has_value());
    EXPECT_FALSE(DecryptFormValue(text + MakeUtf(" "), 1).has_value());

    const std::string payload = UtfAsString(text.substr(3));
    auto bytes = DecodeBase64(payload);
    ASSERT_TRUE(bytes.has_value());
    // Flips one bit in each byte in turn. For "secret" the payload has 34 bytes: 12 of nonce, 6 of
    // ciphertext and 16 of tag, so a change in any of the three parts must be refused. The result
    // is an empty optional and not an exception.
    for (std::size_t at = 0; at < bytes->size(); ++at) {
        std::vector<unsigned char> flipped = *bytes;
        flipped[at] ^= 0x01;
        const UtfString tampered = MakeUtf("v1:" + EncodeBase64(flipped.data(), flipped.size()));
        EXPECT_FALSE(DecryptFormValue(tampered, 1).has_value()) << "byte " << at;
    }
}

TEST_F(FormValueTest, FirstUseMakesAPrivateKeyFile) {
    EncryptFormValue(MakeUtf("x"), 1);
    // AES-256 takes a key of 32 bytes.
    EXPECT_EQ(ReadBytes(KeyPath(1)).size(), 32u);
    EXPECT_EQ(ModeOf(KeyPath(1)), 0600u);
    EXPECT_EQ(ModeOf(m_folder), 0700u);
    // Each scope's key is made on its own first use, so working with scope 1 must not create the
    // one for scope 2.
    EXPECT_FALSE(std::filesystem::exists(KeyPath(2)));
    EncryptFormValue(MakeUtf("x"), 2);
    EXPECT_NE(ReadBytes(KeyPath(1)), ReadBytes(KeyPath(2)));
    // Only the two keys: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder), {}), 2);
}

// Encryption refuses a key file that others can read, and one that is a symbolic link. Both files
// have the right size of 32 bytes, so the mode or the link is the sole reason for the refusal.
TEST_F(FormValueTest, AWideOrLinkedKeyFileIsRefused) {
    std::filesystem::create_directories(m_folder);
    {
        std::ofstream(KeyPath(1), std::ios::binary) << std::string(32, 'k');
    }
    ::chmod(KeyPath(1).c_str(), 0644);
    auto error = CatchError([] { EncryptFormValue(MakeUtf("x"), 1); });
    ASSERT_NE(error, nullptr);
    auto* write = dynamic_cast<CWriteError*>(error.get());
    ASSERT_NE(write, nullptr);
    const std::string keyPath = KeyPath(1);
    // Widening byte by byte is correct just for ASCII, which is enough for the path used here.
    EXPECT_EQ(write->GetPath(), std::wstring(keyPath.begin(), keyPath.end()));

    const std::string target = m_root.File("elsewhere");
    {
        std::ofstream(target, std::ios::binary) << std::string(32, 'k');
    }
    ::chmod(target.c_str(), 0600);
    // A new store has to look at the key file again, without anything left from the first refusal.
    UseFolder(m_folder);
    std::filesystem::remove(KeyPath(1));
    std::filesystem::create_symlink(target, KeyPath(1));
    error = CatchError([] { EncryptFormValue(MakeUtf("x"), 1); });
    ASSERT_NE(dynamic_cast<CWriteError*>(error.get()), nullptr);
    // Where encryption throws, decryption answers with no value.
    EXPECT_FALSE(DecryptFormValue(MakeUtf("v1:AAAA"), 1).has_value());
}

// Eight processes start before any key exists and compete to create it. All must end up with the
// same key: if one encrypted under a key that another then replaced, its text could not be opened
// afterwards.
TEST_F(FormValueTest, ConcurrentProcessesShareOneKey) {
    constexpr int kChildren = 8;
    std::vector<std::string> outputs;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        outputs.push_back(m_root.File("out" + std::to_string(i)));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Counts as failed until the text is written, so an exception ends in a status the
            // parent notices.
            int status = 1;
            try {
                const UtfString text = EncryptFormValue(MakeUtf("value " + std::to_string(i)), 1);
                // The temporary stream is closed at the end of the statement. This matters because
                // _exit does not flush open C++ streams.
                std::ofstream(outputs.back()) << UtfAsString(text);
                status = 0;
            } catch (...) {
            }
            ::_exit(status);
        }
        // Reached by the parent alone. The child leaves through _exit, so it runs neither the
        // remaining tests nor the destructors that belong to the parent's fixture.
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The outputs lie outside the key folder, so a single entry here is the key itself, with no
    // leftovers from processes that lost the race.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder), {}), 1);
    // The parent reads the key through a new store, so the values are opened with what is on disk.
    UseFolder(m_folder);
    for (int i = 0; i < kChildren; ++i) {
        const auto back = DecryptFormValue(MakeUtf(ReadBytes(outputs[static_cast<std::size_t>(i)])), 1);
        ASSERT_TRUE(back.has_value()) << i;
        EXPECT_EQ(*back, MakeUtf("value " + std::to_string(i)));
    }
}

// Three bytes fill four characters. One byte left over gives two characters and "==", two give
// three characters and "=".
TEST(FormValueBase64Test, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(EncodeBase64(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()), encoded);
        const auto back = DecodeBase64(encoded);
        ASSERT_TRUE(back.has_value()) << encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // Besides wrong lengths, stray characters and misplaced padding, unused bits that are not zero
    // are refused. "Zg==" is "f"; in "Zh==" the h (33, binary 100001) sets one of the four bits
    // that carry no data. Each byte sequence thus has one accepted text.
    for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "=Zm9", "Zg==Zg==", "Z===", "Zm9*"}) {
        EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;
    }
}

// The stored layout opened with the cipher directly and the key file's bytes.
TEST_F(FormValueTest, StoredTextFollowsTheDocumentedLayout) {
    const UtfString text = EncryptFormValue(MakeUtf("pässwörd"), 2);
    const std::string key = ReadBytes(KeyPath(2));
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(UtfAsString(text.substr(0, 3)), "v1:");
    const auto sealed = DecodeBase64(UtfAsString(text.substr(3)));
    ASSERT_TRUE(sealed.has_value());
    // 28 bytes are the 12 of the nonce and the 16 of the tag, the least a payload can have.
    // "pässwörd" takes 10 bytes in UTF-8, so the payload here is 38 bytes long.
    ASSERT_GE(sealed->size(), 28u);
    const std::size_t plainBytes = sealed->size() - 28;
    // One byte more than needed, so that the buffer is not empty even for an empty value.
    std::vector<unsigned char> plain(plainBytes + 1);
    std::vector<unsigned char> tag(sealed->end() - 16, sealed->end());
    // The version prefix and the scope number are authenticated but not stored as part of the
    // payload. A text moved to another scope would fail on this alone.
    const std::string aad = "v1:2";
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    int total = 0;
    // GCM in OpenSSL expects a 12-byte nonce unless told otherwise, so the start of the payload
    // can be passed directly.
    ASSERT_EQ(EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), sealed->data()),
              1);
    // A null output buffer marks the input as additional authenticated data. It has to go in
    // before the ciphertext.
    ASSERT_EQ(EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())),
              1);
    ASSERT_EQ(EVP_DecryptUpdate(context, plain.data(), &length, sealed->data() + 12, static_cast<int>(plainBytes)),
              1);
    total = length;
    // The tag must be set before the final call, which compares it.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
    // Returns 1 only when the tag matches. Until then the decrypted bytes are unverified. GCM has
    // no padding, so this call adds no output and the total stays as it is.
    EXPECT_EQ(EVP_DecryptFinal_ex(context, plain.data() + total, &length), 1);
    EVP_CIPHER_CTX_free(context);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + total), "pässwörd");
}

}  // namespace
