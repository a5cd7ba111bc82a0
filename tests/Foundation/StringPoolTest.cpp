/*
 * Checks the reference-counted string pools, the handles that hold their entries and the map built
 * on those handles. Interning a text yields one shared pointer and raises its count; handles raise
 * and drop that count as they are made, assigned, moved and destroyed, while an entry whose count
 * falls to 0 stays in the pool. The engine pool is shared by all tests in the process, so they use
 * texts of their own and compare byte and entry counts with values taken beforehand. The last
 * tests check the hash functions.
 */
#include "Foundation/StringPool.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Foundation/PooledStringMap.h"

namespace {

CEngineStringPool& Pool() {
    return GetEngineStringPool();
}

// Texts unique to one test, so that running every test in one process (or
// each in its own) gives the same counts.
UtfString Unique(const std::string& test, std::size_t length) {
    // Letters are chosen by position, so "cost22#" goes on with "hijk". A length shorter than the
    // name cuts it, leaving just "c" for a length of 1, so very short texts are unique only if no
    // other test starts the same way.
    std::string text = test + "#";
    while (text.size() < length)
        text += static_cast<char>('a' + text.size() % 26);
    text.resize(length);
    return MakeUtf(text);
}

TEST(StringPoolIntern, SameTextTwiceGivesOnePointerAndCountTwo) {
    const UtfString text = MakeUtf("https://example.test/intern-twice");
    const std::int64_t before = Pool().GetByteCount();
    const UtfString* first = Pool().Intern(text);
    const std::int64_t afterFirst = Pool().GetByteCount();
    const UtfString* second = Pool().Intern(UtfString(text));  // another copy of the same bytes
    EXPECT_EQ(first, second);
    EXPECT_EQ(*first, text);
    // Intern adds a reference on each call, and nothing here releases the two, so this text keeps
    // its count for the rest of the process.
    EXPECT_EQ(Pool().GetRefCount(text), 2);
    EXPECT_EQ(afterFirst - before, CEngineStringPool::EntryCost(text.size()));
    EXPECT_EQ(Pool().GetByteCount(), afterFirst);
}

TEST(StringPoolIntern, ByteCostDependsOnLengthAndIsAddedOnce) {
    struct Case {
        std::size_t length;
        std::int64_t cost;
    };
    // The costs fit 55 plus a buffer size. That size is 23 up to length 22, and beyond it the
    // length plus one rounded up to a multiple of 16: 31 gives 32 + 55 = 87, 32 gives 48 + 55 =
    // 103, and 100 gives 112 + 55 = 167.
    const Case cases[] = {{1, 78}, {22, 78}, {23, 87}, {31, 87}, {32, 103}, {100, 167}};
    for (const Case& c : cases) {
        const UtfString text = Unique("cost" + std::to_string(c.length), c.length);
        const std::int64_t before = Pool().GetByteCount();
        Pool().Intern(text);
        EXPECT_EQ(Pool().GetByteCount() - before, c.cost) << "length " << c.length;
        Pool().Intern(text);
        EXPECT_EQ(Pool().GetByteCount() - before, c.cost) << "second intern, length " << c.length;
    }
}

TEST(StringPoolIntern, ReleasedTextKeepsItsEntryAndPointer) {
    const UtfString text = MakeUtf("released-then-interned-again");
    const UtfString* pointer;
    {
        // The handle lives only in this block; its destructor takes the count from 1 to 0, but the
        // entry behind the saved pointer remains.
        CPooledString handle(text);
        pointer = handle.GetPointer();
        EXPECT_EQ(Pool().GetRefCount(text), 1);
    }
    EXPECT_EQ(Pool().GetRefCount(text), 0);
    const std::int64_t before = Pool().GetByteCount();
    CPooledString again(text);
    EXPECT_EQ(again.GetPointer(), pointer);
    EXPECT_EQ(Pool().GetRefCount(text), 1);
    EXPECT_EQ(Pool().GetByteCount(), before);
}

TEST(PooledStringAssign, EmptyInputsGiveTheEmptyHandle) {
    const UtfString text = MakeUtf("assign-empty-inputs");
    struct Case {
        const char* chars;
        long length;
    };
    // A zero as first byte makes the text empty whatever the length says, whereas a zero further
    // on is kept, as the next test shows.
    const char leadingZero[] = {'\0', 'x', 'y'};
    const Case cases[] = {{"abc", 0}, {leadingZero, 3}, {"", -1}, {nullptr, 5}};
    for (const Case& c : cases) {
        // A new handle for each case brings the count back to 1, which the release checked below
        // depends on.
        CPooledString handle(text);
        ASSERT_EQ(Pool().GetRefCount(text), 1);
        handle.Assign(c.chars, c.length);
        EXPECT_TRUE(handle.IsEmptyHandle());
        EXPECT_EQ(handle.GetPointer(), Pool().GetEmptyText());
        EXPECT_EQ(Pool().GetRefCount(text), 0) << "the previous text is released";
        handle.Release();  // releasing the empty handle does nothing
        EXPECT_TRUE(handle.IsEmptyHandle());
    }
}

TEST(PooledStringAssign, LengthLimitsAndMinusOneReadsToTheZero) {
    // The length 11 cuts the text just before the colon, so both handles reach the same entry.
    CPooledString a("header-name: value", 11);
    CPooledString b("header-name");
    EXPECT_EQ(a.GetPointer(), b.GetPointer());
    EXPECT_EQ(a.View(), "header-name");
    // A length may take in zero bytes after the first.
    const char withZero[] = {'z', '\0', 'z'};
    CPooledString c(withZero, 3);
    EXPECT_EQ(c.Length(), 3u);
    EXPECT_NE(c.GetPointer(), CPooledString("z").GetPointer());
}

TEST(PooledStringAssign, SelfAssignmentChangesNoCount) {
    const UtfString text = MakeUtf("self-assigned-text");
    CPooledString handle(text);
    CPooledString& alias = handle;
    PoolStringAssign(handle, alias);
    handle = alias;
    EXPECT_EQ(Pool().GetRefCount(text), 1);
    // The bytes passed in belong to the entry the handle already holds, so they must stay readable
    // while the handle changes over to them.
    handle.Assign(handle.c_str(), static_cast<long>(handle.Length()));
    EXPECT_EQ(Pool().GetRefCount(text), 1);
    EXPECT_EQ(handle.Get(), text);
}

TEST(PooledStringAssign, CopyOfEmptyHandleIsThePooledEmptyEntry) {
    const UtfString empty;
    // A count of 0 or more means the entry exists, and -1 that it does not. Another test may have
    // pooled the empty text already, in which case the copy below adds no bytes.
    const bool existed = Pool().GetRefCount(empty) >= 0;
    const std::int64_t before = Pool().GetByteCount();
    CPooledString none;
    // Copy construction pools the empty text and gets a real entry, while PoolStringAssign from
    // the same empty handle, further down, yields the empty handle again. Only the pointers tell
    // the two apart.
    CPooledString copy(none);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_FALSE(copy.IsEmptyHandle());
    EXPECT_NE(copy.GetPointer(), none.GetPointer());
    EXPECT_EQ(copy, none) << "both read as the empty text";
    EXPECT_EQ(Pool().GetByteCount() - before, existed ? 0 : 78);

    CPooledString target("assign-empty-over-text");
    PoolStringAssign(target, none);
    EXPECT_EQ(target.GetPointer(), none.GetPointer());
    EXPECT_EQ(Pool().GetRefCount(MakeUtf("assign-empty-over-text")), 0);
}

TEST(PooledStringAssign, AssignmentSharesTheSourcesEntry) {
    const UtfString oldText = MakeUtf("assign-old"), newText = MakeUtf("assign-new");
    CPooledString target(oldText), source(newText);
    target = source;
    EXPECT_EQ(target.GetPointer(), source.GetPointer());
    EXPECT_EQ(Pool().GetRefCount(newText), 2);
    EXPECT_EQ(Pool().GetRefCount(oldText), 0);
    // A move hands over the reference instead of adding one: the count stays 2, now held by source
    // and moved.
    CPooledString moved(std::move(target));
    EXPECT_TRUE(target.IsEmptyHandle());
    EXPECT_EQ(Pool().GetRefCount(newText), 2);
}

TEST(StringPoolThreads, EightThreadsInterningTheSameTexts) {
    constexpr int kThreads = 8, kTexts = 10000;
    std::vector<UtfString> texts;
    for (int i = 0; i < kTexts; ++i)
        texts.push_back(MakeUtf("threads/" + std::to_string(i) + "/https://example.test/page"));
    const std::size_t entriesBefore = Pool().GetEntryCount();
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<const UtfString*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTexts; ++i)
                seen[t].push_back(Pool().Intern(texts[(i + t * 1237) % kTexts]));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // A text entered twice by racing threads would show up as growth beyond 10000.
    EXPECT_EQ(Pool().GetEntryCount() - entriesBefore, static_cast<std::size_t>(kTexts));
    for (int i = 0; i < kTexts; ++i)
        ASSERT_EQ(Pool().GetRefCount(texts[i]), kThreads) << "text " << i;
    // Thread 0 saw the texts in index order, so its slot j holds text j. Thread 1 started 1237
    // further on: its step 9000 interned text 10237 % 10000 = 237 and must match slot 237.
    for (int t = 1; t < kThreads; ++t)
        for (int i = 0; i < kTexts; ++i)
            ASSERT_EQ(seen[t][i], seen[0][(i + t * 1237) % kTexts]);
}

TEST(StringPoolThreads, HandlesMadeAndDroppedOnManyThreadsBalance) {
    const UtfString text = MakeUtf("threads/handles");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            CPooledString kept(text);
            // Each round takes two more references to the text, one through copy and one through
            // other, and drops both again: other lets go when it is given the second text, copy at
            // the end of the round.
            for (int i = 0; i < 2000; ++i) {
                CPooledString copy(kept);
                CPooledString other;
                PoolStringAssign(other, copy);
                other.Assign("threads/other");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(Pool().GetRefCount(text), 0);
    EXPECT_EQ(Pool().GetRefCount(MakeUtf("threads/other")), 0);
}

TEST(CssStringPool, IsSeparateFromTheEnginePool) {
    const UtfString text = MakeUtf("css-only-property");
    CCssPooledString css(text);
    EXPECT_EQ(GetCssStringPool().GetRefCount(text), 1);
    // -1 says that the engine pool has no entry at all, unlike the 0 of a released text.
    EXPECT_EQ(Pool().GetRefCount(text), -1);
    CCssPooledString copy(css);
    EXPECT_EQ(copy.GetPointer(), css.GetPointer());
    EXPECT_EQ(GetCssStringPool().GetRefCount(text), 2);
    // Releasing null or the shared empty text is a no-op, so neither may disturb other counts.
    GetCssStringPool().Release(nullptr);
    GetCssStringPool().Release(GetCssStringPool().GetEmptyText());
    EXPECT_EQ(GetCssStringPool().GetRefCount(text), 2);
    copy = CCssPooledString();
    EXPECT_EQ(GetCssStringPool().GetRefCount(text), 1);
}

// As a signed char 0xC3 would be negative and sort first; compared unsigned it comes after 'e'. A
// text that is a prefix of another comes before it, giving "et", "etag" and then the accented one.
TEST(PooledStringMap, OrdersByUnsignedBytesAndReleasesOnDestruction) {
    const UtfString high = MakeUtf("\xc3\xa9tag"), low = MakeUtf("etag"), prefix = MakeUtf("et");
    {
        CPooledStringMap map;
        auto [node, inserted] = map.Emplace(high);
        EXPECT_TRUE(inserted);
        EXPECT_TRUE(node->second.IsEmptyHandle());
        node->second.Assign("v1");
        map.Emplace(low).first->second.Assign("v2");
        map.Emplace(prefix);
        // The key is already present, so the old node and its value "v1" come back. The temporary
        // handle is gone after this statement, which is why the count below is 1, held by the
        // map's key alone.
        auto again = map.Emplace(CPooledString(high));
        EXPECT_FALSE(again.second);
        EXPECT_EQ(again.first->second.View(), "v1");
        std::vector<UtfString> order;
        for (const auto& entry : map)
            order.push_back(entry.first.Get());
        EXPECT_EQ(order, (std::vector<UtfString>{prefix, low, high}));
        EXPECT_EQ(Pool().GetRefCount(high), 1);
        EXPECT_NE(map.Find(low), map.end());
        EXPECT_EQ(map.Find(MakeUtf("missing")), map.end());
    }
    EXPECT_EQ(Pool().GetRefCount(high), 0);
    EXPECT_EQ(Pool().GetRefCount(MakeUtf("v1")), 0);
}

// Each step is hash * 33 plus the byte, and 5381 * 33 is 177573. Taken as signed, 0x80 adds -128
// and gives 177445; the pool's hash takes it as unsigned, adds 128 and gives 177701. The two are
// not interchangeable for bytes from 0x80 up.
TEST(PoolHashes, SignedDigestAgainstUnsignedPoolHash) {
    const unsigned char byte = 0x80;
    EXPECT_EQ(HashInit(), 5381u);
    EXPECT_EQ(HashBytes(5381, &byte, 1, false), 177445u);
    EXPECT_EQ(CPoolTextHash()(UtfString(1, byte)), 177701u);
    EXPECT_EQ(HashBytes(5381, "a", 1, false), 5381u * 33 + 'a');
}

TEST(PoolHashes, WhiteSpaceIsSkippedOnlyWhenAsked) {
    EXPECT_EQ(HashString(MakeUtf("a b")), HashString(MakeUtf("ab")));
    EXPECT_EQ(HashString(MakeUtf("\ta\r\nb ")), HashString(MakeUtf("ab")));
    // Space, tab, carriage return and line feed are skipped, but a form feed counts like other
    // characters.
    EXPECT_NE(HashString(MakeUtf("a\fb")), HashString(MakeUtf("ab")));
    EXPECT_NE(HashBytes(5381, "a b", 3, false), HashBytes(5381, "ab", 2, false));
    // Continuing from an earlier hash equals hashing the joined text, with white space still
    // skipped.
    EXPECT_EQ(HashStringContinue(HashString(MakeUtf("a")), MakeUtf(" b")), HashString(MakeUtf("ab")));
}

}  // namespace
