// The data import over a hand-built web: fragments per page, column maxima,
// numbers and text in the user's locale (on the importing thread only),
// header rules, line ends, long lines, empty and quoted fields, and what an
// import that cannot run leaves alone.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "CommaLocale.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/Error.h"
#include "Reports/CsvImport.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("csv-import-test", {}, testsupport::Resources::Private), true);

// Copies the fragment into a std::string for comparison. An empty result means that nothing is
// stored, which differs from the "<nodata/>" a start page without a row receives.
std::string Data(const CPage* page) {
    const UtfString& data = page->GetImportedData();
    return std::string(data.begin(), data.end());
}

class CsvImportTest : public ::testing::Test {
public:
    void SetUp() override {
        testhost::Reset();
        // The import takes its number format from the user's locale, so the environment is pinned
        // here; the German locale test changes it, and TearDown puts it back.
        setenv("LC_ALL", "C.UTF-8", 1);
        CSite* site = m_crawl.AddSite("http://site.test/index.html");
        m_start = m_crawl.AddStartPage(site);
        m_a = m_crawl.AddPage(m_start, "http://site.test/a.html");
        m_b = m_crawl.AddPage(m_start, "http://site.test/b.html");
    }
    void TearDown() override {
        m_crawl.Clear();
        setenv("LC_ALL", "C.UTF-8", 1);
    }

    // Writes the text to a file and returns the import's count of lines that found a page. The
    // name matters, because a file that does not end in .csv is not imported.
    int Import(const std::string& text, long flags = 3, const char* name = "data.csv") {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read. Binary mode keeps the line ends as the test wrote them.
        std::ofstream(m_folder.File(name), std::ios::binary) << text;
        return ImportCsvData(m_folder.WideFile(name), flags);
    }

    testsupport::CTempFolder m_folder{"zen-csv"};
    CCrawlBuilder m_crawl{g_theWeb};
    CPage* m_start = nullptr;
    CPage* m_a = nullptr;
    CPage* m_b = nullptr;
};

TEST_F(CsvImportTest, TheStartPageGetsTheColumnsOtherPagesTheRowOnly) {
    // Two of three addresses exist, hence 2. The line without a page does not raise the maxima
    // either: Visits stays at 1234, not 99999.
    EXPECT_EQ(Import("URL,Visits,Sales\n/index.html,1234,5\n/a.html,7,2\n/missing.html,99999,9\n"), 2);
    EXPECT_EQ(Data(m_start),
              "<data><cols><col>Visits</col><col>Sales</col></cols><row><val max='1234'>1234</val>"
              "<val max='5'>5</val></row></data>");
    EXPECT_EQ(Data(m_a), "<data><row><val max='1234'>7</val><val max='5'>2</val></row></data>");
    EXPECT_EQ(Data(m_b), "");
}

TEST_F(CsvImportTest, TextValuesCountTheirLeadingNumberAndExtraFieldsHaveNoHeader) {
    // "12 kg" counts as 12 for the maximum but is stored as written. The third field has no header
    // and still becomes a value. Lines that start with # or have an empty address are skipped,
    // which leaves a count of 1.
    EXPECT_EQ(Import("URL,Weight\n/a.html,12 kg,x<y\n# comment,1\n,skipped\n"), 1);
    EXPECT_EQ(Data(m_a), "<data><row><val max='12'>12 kg</val><val max='0'>x&#60;y</val></row></data>");
    EXPECT_EQ(Data(m_start), "<nodata/>");
}

TEST_F(CsvImportTest, ASecondHeaderStopsTheMaximaAndTheFirstLinePerPageWins) {
    // The second /a.html line is counted, so the result is 3, but the page keeps its first row.
    // After the repeated header the maximum stays at 3, even for the 50 of /b.html.
    EXPECT_EQ(Import("URL,N\r\n/a.html,3\r\nURL,N\r\n/b.html,50\r\n/a.html,4\r\n"), 3);
    EXPECT_EQ(Data(m_a), "<data><row><val max='3'>3</val></row></data>");
    EXPECT_EQ(Data(m_b), "<data><row><val max='3'>50</val></row></data>");
}

TEST_F(CsvImportTest, TitleOnlyLinesSetTitlesAndStoreNoData) {
    // The full title comes first: setting it also sets a short one.
    EXPECT_EQ(Import("URL,Full_Title,Short_Title\n/a.html,Full A,Short A\n"), 1);
    EXPECT_STREQ(m_a->GetShortTitle().c_str(), "Short A");
    EXPECT_STREQ(m_a->GetTitle().c_str(), "Full A");
    // Title columns are not values, so a line with nothing else leaves the page without a data
    // fragment.
    EXPECT_EQ(Data(m_a), "");
}

TEST_F(CsvImportTest, EmptyFieldsAreEmptyValuesAndDoubledQuotesAreOneQuote) {
    // Row /a.html comes first, yet its second value shows the maximum 5 of the later /b.html row,
    // so maxima are filled in after the lines are read. Text without a leading number counts as 0.
    EXPECT_EQ(Import("URL,A,B,C\n/a.html,,\"say \"\"hi\"\"\",\"\"\n/b.html,\"\",5,\n"), 2);
    EXPECT_EQ(Data(m_a),
              "<data><row><val max='0'></val><val max='5'>say &#34;hi&#34;</val><val max='0'></val></row></data>");
    // The comma that ends the line opens no further field: two values, although the header names
    // three columns.
    EXPECT_EQ(Data(m_b), "<data><row><val max='0'></val><val max='5'>5</val></row></data>");
}

TEST_F(CsvImportTest, ALongLineStaysOneLine) {
    // Its tail, if cut off, would read as a line for /b.html.
    const std::string filler(5000 - 20, 'z');
    // The second address starts at character 4988 of the line. Were the line split there, the rest
    // would be a valid row for /b.html and the count would be 2.
    EXPECT_EQ(Import("URL,Note\n/a.html," + filler + "http://site.test/b.html,1\n"), 1);
    EXPECT_EQ(Data(m_b), "");
    EXPECT_NE(Data(m_a).find(filler + "http://site.test/b.html"), std::string::npos);
}

// An address the web knows under another name (a folder's default document)
// finds its page while the import runs.
TEST_F(CsvImportTest, AddressesFindThePagesTheWebKnowsUnderTheirAliases) {
    CPage* folder = m_crawl.AddPage(m_start, "http://site.test/dir/");
    // With confirmed aliases /dir/index.html and /dir/ are one page, so the row reaches the folder
    // page.
    m_start->GetSite()->SetAliasMode(kAliasConfirmed);
    EXPECT_EQ(Import("URL,N\n/dir/index.html,5\n"), 1);
    EXPECT_EQ(Data(folder), "<data><row><val max='5'>5</val></row></data>");
    EXPECT_FALSE(IsCsvImportRunning());
}

TEST_F(CsvImportTest, AnImportThatCannotRunKeepsTheData) {
    m_a->SetImportedData(MakeUtf("<data/>"));
    // The wrong extension ends the import before the flags take effect: the data survives although
    // flags 3 includes the emptying bit.
    EXPECT_EQ(Import("URL,N\n/a.html,1\n", 3, "data.txt"), 0);
    EXPECT_EQ(Data(m_a), "<data/>");
    const testsupport::ErrorPtr error =
        testsupport::CatchError([&] { ImportCsvData(m_folder.WideFile("absent.csv"), 3); });
    ASSERT_NE(error, nullptr);
    EXPECT_NE(dynamic_cast<CReadError*>(error.get()), nullptr);
    EXPECT_EQ(Data(m_a), "<data/>");
    // Bit 2 empties what is there once the file is read.
    EXPECT_EQ(Import("URL,N\n/b.html,1\n", 2), 1);
    EXPECT_EQ(Data(m_a), "");
}

TEST_F(CsvImportTest, WithoutAThousandsSeparatorCommasAreText) {
    // The quotes keep the commas inside one field. Without a thousands separator in the locale the
    // number ends at the first comma, so the maximum is 2, not 2000000.
    EXPECT_EQ(Import("URL,N\n/a.html,\"2,000,000\"\n"), 1);
    EXPECT_EQ(Data(m_a), "<data><row><val max='2'>2,000,000</val></row></data>");
}

TEST_F(CsvImportTest, NumbersReadInTheUserLocaleOnTheImportingThreadOnly) {
    testsupport::CTempFolder locales("zen-csv-locale");
    if (!testsupport::UseCommaLocale(locales.Path())) GTEST_SKIP() << "no de_DE locale";
    // The process locale and the environment differ on purpose: the import must follow the German
    // environment while the rest of the process stays on "C".
    std::setlocale(LC_ALL, "C");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    // Dots group thousands and the comma is the decimal sign here, so "1,5" needs quotes or it
    // would be cut into two fields.
    std::string text = "URL,Visits,Rate\n/a.html,2.000.000,\"1,5\"\n";
    // Enough lines that the import runs while the other thread formats.
    for (int i = 0; i < 3000; ++i) text += "/b.html,1,\"0,5\"\n";
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        char buffer[32];
        while (!done.load()) {
            // If the import switched the locale of the whole process, this would print "1,500000"
            // and be counted as wrong.
            std::snprintf(buffer, sizeof buffer, "%f", 1.5);
            if (std::string(buffer) != "1.500000") ++wrong;
        }
    });
    const int count = Import(text);
    // The other thread loops until it sees this flag, so the flag has to be set before the join.
    done = true;
    other.join();
    EXPECT_EQ(count, 3001);
    // Grouping is removed from the stored number, while "1,5" stays as written. The max attributes
    // keep the dot whatever the locale, so 2000000 appears as 2e+06.
    EXPECT_EQ(Data(m_a), "<data><row><val max='2e+06'>2000000</val><val max='1.5'>1,5</val></row></data>");
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
}

TEST(CsvFields, FieldsAreCutInPlace) {
    // Fields are cut by writing into the buffer, so it must be a writable array and not a literal.
    // Each call moves rest forward and returns null once the line is used up.
    char line[] = "  a ,\"b,c\" , d\r\n";
    char* rest = line;
    // Blanks before a field are skipped, those after an unquoted one stay. A quoted field ends at
    // its closing quote, and the blank behind it is dropped.
    EXPECT_STREQ(NextCsvField(rest), "a ");
    EXPECT_STREQ(NextCsvField(rest), "b,c");
    EXPECT_STREQ(NextCsvField(rest), "d");
    EXPECT_EQ(NextCsvField(rest), nullptr);
    char unclosed[] = "\"open,end";
    rest = unclosed;
    // Without a closing quote the field runs to the end of the line, comma included.
    EXPECT_STREQ(NextCsvField(rest), "open,end");
    EXPECT_EQ(NextCsvField(rest), nullptr);
}

}  // namespace
