// Names that a crafted page must not break: ids that are not query text,
// aria-owns fan-out and cycles, and cell headers of large tables.
#include <fstream>
#include <sstream>

#include "AccTestSupport.h"
#include "Foundation/DebugLog.h"

using namespace acctest;

namespace {

class AccMends : public AccFixture {};

TEST_F(AccMends, LabelIdsAreLookedUpNotQueried) {
    // Pasted between quotes in a query, the first id would read @for='x' or @for!='', which is
    // true of the label for "y" as well, and "Other" would join the name. The lone apostrophe of
    // "it's" would end the string early and break the query.
    MarkupTree(
        "<label for=\"x' or @for!='\">Evil</label><label for=\"y\">Other</label><input id=\"x' or @for!='\">"
        "<label for=\"it's\">Name</label><input id=\"it's\">"
        "<label id='outer'>Wrapped <input id='both'></label><label for='both'>Also</label>");
    EXPECT_EQ(Str(Node("x' or @for!='").name), "Evil");
    EXPECT_EQ(Str(Node("it's").name), "Name");
    // Ancestor and for labels merged in document order.
    EXPECT_EQ(Str(Node("both").name), "WrappedAlso");
}

TEST_F(AccMends, OwnsCyclesAndFanOutEnd) {
    // Ten levels of elements each owning the ten of the next level.
    std::ostringstream page;
    page << "<button id='ok'>Fine</button><button id='ca' aria-owns='cb'>A</button><span id='cb' "
            "aria-owns='ca'>B</span>";
    for (int level = 0; level < 10; ++level) {
        for (int i = 0; i < 10; ++i) {
            page << "<span role='heading' id='n" << level << "_" << i << "'";
            if (level < 9) {
                page << " aria-owns='";
                // From n0_0 the paths multiply by ten at each of nine steps, reaching 10^9 at the
                // last level, so only a limit on visited nodes lets the computation end in
                // reasonable time.
                for (int j = 0; j < 10; ++j) page << (j ? " " : "") << "n" << level + 1 << "_" << j;
                page << "'";
            }
            page << ">" << level << "</span>";
        }
    }
    testsupport::CTempFolder folder{"zen-acc-log"};
    const std::string log = folder.File("acc.log");
    // The page check annotates the page with a tree of its own: only the
    // tree made here is logged.
    DomOf("owns.html", "<!DOCTYPE html><html><head><title>t</title></head><body>" + page.str() + "</body></html>");
    g_theLog.StartLogging(kLogInfo, Utf8ToWide(log).c_str());
    Tree();
    g_theLog.StopLogging();

    EXPECT_EQ(Str(Node("ok").name), "Fine");
    // The cycle ends where the owner is met again.
    EXPECT_EQ(Str(Node("ca").name), "AB");
    // Fan-out is cut, yet what was reached first is there.
    EXPECT_EQ(Str(Node("n8_0").name), "89 9 9 9 9 9 9 9 9 9");
    const std::string name = Str(Node("n0_0").name);
    // The walk goes down through first children, which gives 0 to 9 without spaces, then adds the
    // other elements of the last level, each after a space.
    EXPECT_EQ(name.rfind("0123456789 9 9", 0), 0u) << name.substr(0, 40);
    // A visited node adds at most its one digit and one space, hence two bytes for each node of
    // the budget.
    EXPECT_LT(name.size(), 2u * CAccAria::kVisitBudget);

    std::ifstream in(log);
    std::string line;
    int cuts = 0;
    while (std::getline(in, line))
        cuts += line.find("CAccAria: name computation cut at 20000 nodes") != std::string::npos;
    // One message for the whole tree, although each of the ten elements of level 0 starts far more
    // than 20000 paths.
    EXPECT_EQ(cuts, 1);
}

// The header text of a cell as the queries of the computation find it.
std::string HeadersByQuery(CAccAria& aria, const CXmlNode& cell) {
    UtfString text;
    // Counts the cells before this one. Positions in a query start at 1, so a cell with three
    // before it looks at the fourth cell of the first row. The test for th comes after the
    // position: a td there means no column header, not the next th along.
    const long n = CXmlNodeList(cell, L"preceding-sibling::*").GetCount();
    const std::wstring top = L"ancestor::table[1]/descendant::tr[1]/child::*[ self::td or self::th ][" +
                             std::to_wstring(n + 1) + L"][ self::th ]";
    const CXmlNodeList header(cell, top);
    if (header.GetCount() > 0) AppendSpaced(text, header.GetItem(0).GetContent());
    UtfString ids;
    if (CXmlElement(cell).GetAttribute(L"headers", ids)) {
        UtfString referenced;
        std::istringstream tokens(Str(ids));
        for (std::string id; tokens >> id;) {
            const auto target = aria.GetIdMap().find(Utf(id));
            // Ids that no element has are skipped and leave no extra space.
            if (target == aria.GetIdMap().end()) continue;
            if (!referenced.empty()) referenced += ' ';
            referenced += CXmlNode(target->second).GetContent();
        }
        AppendSpaced(text, referenced);
    }
    // On this axis positions count away from the cell, so last() picks the th farthest from it,
    // the first one in the row.
    const CXmlNodeList row(cell, L"preceding-sibling::*[ self::th ][ last() ]");
    if (row.GetCount() > 0) AppendSpaced(text, row.GetItem(0).GetContent());
    const bool had = !text.empty();
    text = CAccAria::NormalizeText(text);
    // A header that exists but is blank gives one space, to tell it from a cell without a header.
    return had && text.empty() ? " " : Str(text);
}

TEST_F(AccMends, CellHeadersOfALargeTableAsTheQueriesGiveThem) {
    const int size = 200;
    std::ostringstream page;
    page << "<table><tr>";
    // Columns 1, 4, 7 and so on get a plain td without an id; the others get a th with id "h" and
    // the column number.
    for (int c = 0; c < size; ++c) page << (c % 3 == 1 ? "<td>d" : "<th id='h" + std::to_string(c) + "'>H") << c;
    page << "</tr>";
    for (int r = 1; r < size; ++r) {
        page << "<tr>";
        for (int c = 0; c < size; ++c) {
            const bool th = c == r % 7;
            page << (th ? "<th>R" : "<td") << (th ? std::to_string(r) : "");
            // Row 1, column 10 refers to "h13 h0 missing". Column 13 is a td, so only h0 is found
            // there; column 21 refers to h24, which exists. The remainder keeps the last columns
            // within the table.
            if (!th && (r + c) % 11 == 0) page << " headers='h" << (c + 3) % size << " h0 missing'";
            if (!th) page << ">" << (c % 5 == 0 ? "<table><tr><th>inner</th></tr><tr><td>x</td></tr></table>" : "v");
        }
        page << "</tr>";
    }
    page << "</table>";
    CAccAria& aria = MarkupTree(page.str());

    // Leaves out the rows of the inner tables, which lie inside a td.
    CXmlNodeList rows(m_owner->GetDocument(), L"//tr[ not(ancestor::td) ]");
    ASSERT_EQ(rows.GetCount(), size);
    int compared = 0;
    int withText = 0;
    for (int r = 1; r < size; r += size / 10) {
        CXmlNodeList cells(rows.GetItem(r), L"td");
        // Each row below the first has exactly one th, in column r % 7.
        ASSERT_EQ(cells.GetCount(), size - 1);
        // Steps of 20 take 10 rows and 10 cells of each, the 100 comparisons required below, since
        // running the queries on all 40,000 cells would be slow.
        for (int c = 0; c < size - 1; c += size / 10) {
            const CXmlNode cell = cells.GetItem(c);
            const CAccAria::AccNode* node = aria.GetNode(cell.GetNode());
            ASSERT_NE(node, nullptr);
            const std::string expected = HeadersByQuery(aria, cell);
            EXPECT_EQ(Str(node->cellHeaders), expected) << r << "," << c;
            ++compared;
            withText += expected.empty() ? 0 : 1;
        }
    }
    EXPECT_GE(compared, 100);
    // Guards against a test that passes by comparing empty strings.
    EXPECT_GT(withText, compared / 2);
}

}  // namespace
