// RELAX NG's XML syntax written out in the compact syntax, and instances
// streamed through the kit; see the header.
#include "RngXmlFrontEnd.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Html/Rnc/RncKit.h"

namespace rngxml {

namespace {

constexpr const char* kRngNs = "http://relaxng.org/ns/structure/1.0";

// Thrown at any depth of the writer and caught in ToCompact, so the recursive functions can return
// plain text without error codes.
struct Bad {
    std::string reason;
};

// Writes a compact syntax string: a"b becomes "a\x{22}b". The backslash is escaped too, so that
// schema text which looks like an escape stays literal. Other bytes, UTF-8 included, pass through
// unchanged.
std::string Literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\n' || c == '\r' || c == '\\') {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\x{%X}", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The early return covers empty and all-blank text, for which there is no last character to
// measure to. With the first non-blank at 2 and the last at 4, the length is 4 - 2 + 1 = 3.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts null and any kind of node. The type is tested first, so ns is read from elements only.
bool IsRng(xmlNodePtr node) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), kRngNs) == 0;
}

bool Is(xmlNodePtr node, const char* name) {
    return IsRng(node) && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string Name(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }

bool Has(xmlNodePtr node, const char* name) { return xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr); }

// An absent attribute and an empty one both give "", so callers that must tell them apart ask Has
// first. libxml2 allocates the value, which is why it is copied and then freed.
std::string Attr(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return "";
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string Content(xmlNodePtr node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Keeps RELAX NG elements in document order and skips foreign elements, comments and processing
// instructions. Text that is not blank throws, so every caller gets that check along with its
// list.
std::vector<xmlNodePtr> Children(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            if (IsRng(child)) out.push_back(child);
        } else if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                   !Trim(Content(child)).empty()) {
            throw Bad{"text inside " + Name(node)};
        }
    }
    return out;
}

// Turns the schema tree into text by recursive descent. Each call returns the text of its subtree
// and passes the namespace and datatype library in force down as arguments, while the two maps
// collect the declarations the whole text will need.
class CWriter {
public:
    std::string Schema(xmlNodePtr root) {
        if (!IsRng(root)) throw Bad{"root not in the RELAX NG namespace"};
        // The body must be written first, because doing so fills both maps. The declarations made
        // from them are then placed in front of it.
        const std::string body = Pattern(root, "", "");
        std::string head;
        for (const auto& [uri, prefix] : m_namespaces) head += "namespace " + prefix + " = " + Literal(uri) + "\n";
        for (const auto& [uri, prefix] : m_libraries) head += "datatypes " + prefix + " = " + Literal(uri) + "\n";
        return head + body + "\n";
    }

private:
    // Attributes in a namespace are foreign annotations and are ignored. An unqualified one
    // outside the list is an error.
    void CheckAttributes(xmlNodePtr node, std::initializer_list<const char*> allowed) {
        for (xmlAttrPtr a = node->properties; a; a = a->next) {
            if (a->ns) continue;
            bool ok = false;
            for (const char* name : allowed) ok = ok || std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0;
            if (!ok) throw Bad{"attribute " + std::string(reinterpret_cast<const char*>(a->name)) + " on " + Name(node)};
        }
    }

    // Tests for presence, not for content, so that ns="" switches an inherited namespace off.
    std::string Ns(xmlNodePtr node, const std::string& inherited) { return Has(node, "ns") ? Attr(node, "ns") : inherited; }
    std::string Library(xmlNodePtr node, const std::string& inherited) {
        return Has(node, "datatypeLibrary") ? Attr(node, "datatypeLibrary") : inherited;
    }

    std::string NsPrefix(const std::string& uri) {
        // The number is the map's size before insertion, so the first URI gets n0 and the second
        // n1. For a known URI emplace changes nothing and the earlier prefix is returned. Entries
        // must not be removed, or a number could be given out twice.
        auto [it, added] = m_namespaces.emplace(uri, "n" + std::to_string(m_namespaces.size()));
        return it->second;
    }

    // Without a colon the name takes the namespace passed in; with one, the prefix is looked up
    // among the declarations in scope at the context node. If urn:a is the first namespace seen, "
    // item " becomes n0:item. In no namespace the bare local name is returned.
    std::string QName(xmlNodePtr context, const std::string& text, const std::string& ns) {
        const std::string name = Trim(text);
        const std::size_t colon = name.find(':');
        std::string uri = ns;
        std::string local = name;
        if (colon != std::string::npos) {
            const std::string prefix = name.substr(0, colon);
            xmlNsPtr found = xmlSearchNs(context->doc, context, reinterpret_cast<const xmlChar*>(prefix.c_str()));
            if (!found) throw Bad{"undeclared prefix " + prefix};
            uri = reinterpret_cast<const char*>(found->href);
            local = name.substr(colon + 1);
        }
        if (local.empty()) throw Bad{"empty name"};
        return uri.empty() ? local : NsPrefix(uri) + ":" + local;
    }

    std::string NameClass(xmlNodePtr node, const std::string& ns) {
        if (Is(node, "name")) {
            CheckAttributes(node, {"ns", "datatypeLibrary"});
            return QName(node, Content(node), Ns(node, ns));
        }
        const std::vector<xmlNodePtr> kids = Children(node);
        if (Is(node, "anyName") || Is(node, "nsName")) {
            CheckAttributes(node, {"ns", "datatypeLibrary"});
            // An anyName that excepts the name x of urn:a comes out as "* - (n0:x)". At most one
            // child is allowed, and it must be the except.
            std::string text = Is(node, "anyName") ? "*" : NsPrefix(Ns(node, ns)) + ":*";
            if (kids.size() > 1 || (kids.size() == 1 && !Is(kids[0], "except"))) throw Bad{"bad name class child"};
            if (kids.size() == 1) text += " - (" + NameChoice(kids[0], ns) + ")";
            return text;
        }
        if (Is(node, "choice")) {
            CheckAttributes(node, {"ns", "datatypeLibrary"});
            return "(" + NameChoice(node, ns) + ")";
        }
        throw Bad{"not a name class: " + Name(node)};
    }

    // Serves both choice and except. It joins the alternatives with " | " and leaves the
    // parentheses to the caller, which needs them to keep the list together after " - ".
    std::string NameChoice(xmlNodePtr node, const std::string& ns) {
        const std::vector<xmlNodePtr> kids = Children(node);
        if (kids.empty()) throw Bad{"empty " + Name(node)};
        std::string out;
        for (xmlNodePtr kid : kids) out += (out.empty() ? "" : " | ") + NameClass(kid, Ns(node, ns));
        return out;
    }

    // Joins the children from index `from` on, always in parentheses, because the compact syntax
    // does not let different operators mix without them. An empty list throws, so an element
    // without content must say so with an explicit empty pattern.
    std::string Patterns(const std::vector<xmlNodePtr>& kids, std::size_t from, const std::string& ns,
                         const std::string& lib, const char* op = ", ") {
        if (kids.size() <= from) throw Bad{"no pattern"};
        std::string out;
        for (std::size_t i = from; i < kids.size(); ++i) out += (out.empty() ? "" : op) + Pattern(kids[i], ns, lib);
        return "(" + out + ")";
    }

    // The built-in string and token types are keywords and take no prefix. Other types get their
    // library's prefix, as in d0:integer for the first library met.
    std::string Datatype(const std::string& lib, const std::string& type) {
        if (lib.empty() && (type == "string" || type == "token")) return type;
        auto [it, added] = m_libraries.emplace(lib, "d" + std::to_string(m_libraries.size()));
        if (type.empty()) throw Bad{"empty type"};
        return it->second + ":" + type;
    }

    // Writes one pattern and, through Patterns and Components, everything below it. The node's own
    // ns and datatypeLibrary are resolved first, so the nearest setting wins for the whole
    // subtree.
    std::string Pattern(xmlNodePtr node, const std::string& inheritedNs, const std::string& inheritedLib) {
        const std::string ns = Ns(node, inheritedNs);
        const std::string lib = Library(node, inheritedLib);
        const std::string name = IsRng(node) ? Name(node) : "";
        // A value's text is its content; elsewhere text is out of place.
        const std::vector<xmlNodePtr> kids = name == "value" ? std::vector<xmlNodePtr>{} : Children(node);
        auto check = [&](std::initializer_list<const char*> allowed) { CheckAttributes(node, allowed); };
        if (name == "element" || name == "attribute") {
            check({"name", "ns", "datatypeLibrary"});
            std::string nc;
            std::size_t from = 0;
            if (Has(node, "name")) {
                // An attribute named by its name attribute does not inherit a namespace; only its
                // own ns or a prefix gives it one. Under ns="urn:a", an element b becomes n0:b
                // while an attribute c stays c.
                nc = QName(node, Attr(node, "name"), name == "attribute" && !Has(node, "ns") ? "" : ns);
            } else {
                if (kids.empty()) throw Bad{name + " without name"};
                // Without a name attribute the first child is the name class, so the content
                // starts at the second.
                nc = NameClass(kids[0], ns);
                from = 1;
            }
            if (name == "attribute" && kids.size() > from + 1) throw Bad{"attribute with more than one pattern"};
            // An attribute without a pattern allows any text: "attribute c { text }". An element
            // gets no such default, and Patterns throws for it.
            const std::string content = (name == "attribute" && kids.size() == from) ? "text" : Patterns(kids, from, ns, lib);
            return name + " " + nc + " { " + content + " }";
        }
        if (name == "group" || name == "interleave" || name == "choice") {
            check({"ns", "datatypeLibrary"});
            return Patterns(kids, 0, ns, lib, name == "group" ? ", " : name == "choice" ? " | " : " & ");
        }
        if (name == "optional" || name == "zeroOrMore" || name == "oneOrMore") {
            check({"ns", "datatypeLibrary"});
            // Several children are grouped before the sign is added, so it applies to all of them:
            // refs to x and y in zeroOrMore give "(\x, \y)*".
            return Patterns(kids, 0, ns, lib) + (name == "optional" ? "?" : name == "zeroOrMore" ? "*" : "+");
        }
        if (name == "list" || name == "mixed") {
            check({"ns", "datatypeLibrary"});
            return name + " { " + Patterns(kids, 0, ns, lib) + " }";
        }
        if (name == "empty" || name == "text" || name == "notAllowed") {
            check({"ns", "datatypeLibrary"});
            if (!kids.empty()) throw Bad{name + " with children"};
            return name;
        }
        if (name == "ref" || name == "parentRef") {
            check({"name", "ns", "datatypeLibrary"});
            if (!Has(node, "name") || !kids.empty()) throw Bad{"bad " + name};
            // The backslash marks an identifier, so a definition named like a keyword, such as
            // element, is still read as a name.
            return std::string(name == "parentRef" ? "parent " : "") + "\\" + Trim(Attr(node, "name"));
        }
        if (name == "externalRef") {
            check({"href", "ns", "datatypeLibrary"});
            if (!Has(node, "href") || !kids.empty()) throw Bad{"bad externalRef"};
            // Passes the namespace in force on to the referenced schema. An empty namespace gets a
            // declared prefix here as well, since inherit needs one to refer to.
            return "external " + Literal(Trim(Attr(node, "href"))) + " inherit = " + NsPrefix(ns);
        }
        if (name == "data") {
            check({"type", "ns", "datatypeLibrary"});
            if (!Has(node, "type")) throw Bad{"data without type"};
            std::string out = Datatype(lib, Trim(Attr(node, "type")));
            std::size_t i = 0;
            std::string params;
            // Params must come first, and then at most one except as the last child. An integer
            // type with minInclusive 1 becomes (d0:integer { \minInclusive = "1" }).
            for (; i < kids.size() && Is(kids[i], "param"); ++i) {
                CheckAttributes(kids[i], {"name", "ns", "datatypeLibrary"});
                if (!Has(kids[i], "name")) throw Bad{"param without name"};
                // The value is not trimmed, unlike the name, because blanks may matter in a
                // parameter such as a regular expression.
                params += "\\" + Trim(Attr(kids[i], "name")) + " = " + Literal(Content(kids[i])) + " ";
            }
            if (!params.empty()) out += " { " + params + "}";
            if (i < kids.size()) {
                if (!Is(kids[i], "except") || i + 1 != kids.size()) throw Bad{"bad data child"};
                out += " - " + Patterns(Children(kids[i]), 0, ns, lib, " | ");
            }
            return "(" + out + ")";
        }
        if (name == "value") {
            check({"type", "ns", "datatypeLibrary"});
            // Children was not called for a value, so schema elements inside it must be refused
            // here. Otherwise Content would silently merge their text into the value.
            for (xmlNodePtr child = node->children; child; child = child->next)
                if (IsRng(child)) throw Bad{"value with children"};
            const std::string type = Has(node, "type") ? Trim(Attr(node, "type")) : "token";
            // Without a type the value is a built-in token, and the inherited library is ignored:
            // "on" gives token "on". The content stays untrimmed, because the string type compares
            // blanks as well.
            return Datatype(Has(node, "type") ? lib : "", type) + " " + Literal(Content(node));
        }
        if (name == "grammar") {
            check({"ns", "datatypeLibrary"});
            return "grammar { " + Components(node, ns, lib) + " }";
        }
        // Name class elements and grammar components used in the place of a pattern end up here
        // too.
        throw Bad{"not a pattern: " + (name.empty() ? Name(node) : name)};
    }

    // Writes the contents of a grammar, and calls itself for div and include, whose own ns and
    // library settings then hold for what they contain.
    std::string Components(xmlNodePtr node, const std::string& ns, const std::string& lib) {
        std::string out;
        for (xmlNodePtr kid : Children(node)) {
            const std::string kns = Ns(kid, ns);
            const std::string klib = Library(kid, lib);
            const std::string name = Name(kid);
            if (name == "start" || name == "define") {
                CheckAttributes(kid, {"name", "combine", "ns", "datatypeLibrary"});
                std::string op = " = ";
                // Lets several definitions of one name merge: choice gives "\x |= (...)" and
                // interleave gives "\x &= (...)".
                if (Has(kid, "combine")) {
                    const std::string combine = Trim(Attr(kid, "combine"));
                    if (combine == "choice") op = " |= ";
                    else if (combine == "interleave") op = " &= ";
                    else throw Bad{"bad combine"};
                }
                if (name == "define" && !Has(kid, "name")) throw Bad{"define without name"};
                // A start holds exactly one pattern. A define may hold several, which Patterns
                // then joins as a group.
                if (name == "start" && Children(kid).size() != 1) throw Bad{"start needs one pattern"};
                const std::string head = name == "start" ? "start" : "\\" + Trim(Attr(kid, "name"));
                out += head + op + Patterns(Children(kid), 0, kns, klib) + "\n";
            } else if (name == "div") {
                CheckAttributes(kid, {"ns", "datatypeLibrary"});
                out += "div { " + Components(kid, kns, klib) + " }\n";
            } else if (name == "include") {
                CheckAttributes(kid, {"href", "ns", "datatypeLibrary"});
                if (!Has(kid, "href")) throw Bad{"include without href"};
                // The components inside the braces replace those of the same name in the included
                // schema.
                out += "include " + Literal(Trim(Attr(kid, "href"))) + " inherit = " + NsPrefix(kns) + " { " +
                       Components(kid, kns, klib) + " }\n";
            } else {
                throw Bad{"not a grammar component: " + name};
            }
        }
        return out;
    }

    // Both maps go from URI to prefix and cover the whole schema, so a URI is declared once
    // however often it occurs.
    std::map<std::string, std::string> m_namespaces;
    std::map<std::string, std::string> m_libraries;
};

// The hook receives no pointer of the caller's, so the outcome has to travel through this flag.
// Validations must therefore not overlap.
bool g_failed = false;
void NoteFailure(int, va_list) { g_failed = true; }

// Builds the form "uri:local", such as urn:a:item, or the bare local name when there is no
// namespace. The parentheses make the inner sum a std::string, to which the URI can then be
// joined.
std::string NameOf(xmlNodePtr node) {
    const std::string local = reinterpret_cast<const char*>(node->name);
    if (node->ns && node->ns->href && *node->ns->href) return reinterpret_cast<const char*>(node->ns->href) + (":" + local);
    return local;
}

// Streams one element and, by recursion, its descendants. `current` and `previous` are shared by
// reference through the whole walk, so each step continues from the state the last one left.
void Walk(std::int32_t& current, std::int32_t& previous, xmlNodePtr element) {
    const std::string name = NameOf(element);
    rnv_start_tag_open(&current, &previous, name.c_str());
    // A refused element is skipped with all it contains, and the state from before it is restored,
    // so that its siblings are still checked.
    if (current == kRnvNotAllowed) {
        current = previous;
        return;
    }
    for (xmlAttrPtr a = element->properties; a; a = a->next) {
        const std::string local = reinterpret_cast<const char*>(a->name);
        const std::string attribute =
            a->ns && a->ns->href ? reinterpret_cast<const char*>(a->ns->href) + (":" + local) : local;
        xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
        // libxml2 can give a null value for an empty attribute, which is passed on as an empty
        // string.
        rnv_attribute(&current, &previous, attribute.c_str(), value ? reinterpret_cast<const char*>(value) : "");
        xmlFree(value);
    }
    rnv_start_tag_close(&current, &previous, name.c_str());
    bool elements = false;
    // Found out before the content is streamed, because the first piece of text already needs to
    // say whether the element also has element children.
    for (xmlNodePtr child = element->children; child; child = child->next) elements = elements || child->type == XML_ELEMENT_NODE;
    std::string text;
    // Sends the text gathered so far as one piece. Text and CDATA pieces that are parted only by a
    // comment are thus joined: "a", a comment and "b" arrive as "ab". It must run before each
    // child element and before the end tag, to keep document order.
    auto flush = [&]() {
        if (!text.empty()) rnv_text(&current, &previous, text.data(), static_cast<std::int32_t>(text.size()), elements ? 1 : 0);
        text.clear();
    };
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            text += reinterpret_cast<const char*>(child->content ? child->content : reinterpret_cast<const xmlChar*>(""));
        } else if (child->type == XML_ELEMENT_NODE) {
            flush();
            Walk(current, previous, child);
        }
    }
    flush();
    rnv_end_tag(&current, &previous, name.c_str());
}

}  // namespace

// `compact` is assigned only once the whole schema has been written, so it keeps its old value on
// failure. `reason` is set only on failure.
bool ToCompact(xmlNodePtr schema, std::string& compact, std::string& reason) {
    try {
        CWriter writer;
        compact = writer.Schema(schema);
        return true;
    } catch (const Bad& bad) {
        reason = bad.reason;
        return false;
    }
}

// Puts its own hook in place for the walk and restores the caller's afterwards. The verdict comes
// from the flag alone, not from the final state, so an error that the walk recovered from still
// counts.
bool Validate(std::int32_t start, xmlNodePtr element) {
    const RnvErrorHook saved = rnv_verror_handler;
    rnv_verror_handler = NoteFailure;
    g_failed = false;
    std::int32_t current = start, previous = start;
    Walk(current, previous, element);
    rnv_verror_handler = saved;
    return !g_failed;
}

}  // namespace rngxml
