// The compact syntax's grammar: declarations, grammars with start, define,
// div and include (with overrides), patterns, name classes, datatypes.
// Included and external files are found beside the file that names them and
// must stay inside the top file's folder; the working directory is never used.
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "Html/Rnc/RncAst.h"
#include "Html/Rnc/RncDatatypes.h"
#include "Html/Rnc/RncInternal.h"
#include "Html/Rnc/RncLexer.h"

namespace rnc {

namespace fs = std::filesystem;

namespace {

// Parses a schema by recursive descent into a syntax tree held by the caller's arena.
// ParseSchema() starts Top(), and ParseFile() runs once for each file: declarations first, then
// either grammar components or one pattern. Includes and externals call ParseFile() again, with
// m_f pointing at the state of the file being read. Name classes and datatypes go straight into
// the shared pattern store, while references are only collected and checked once everything is
// parsed, so a name may be used before its definition. An error is reported to the loader's hook
// and thrown as LoadFailure, which ParseSchema() turns into a null result.
constexpr const char* kXmlNamespaceUri = "http://www.w3.org/XML/1998/namespace";

// Definitions that an include's block replaces: name -> seen in the included grammar.
using Overrides = std::map<std::string, bool>;

// One definition as written. It is kept apart from Define because an include's block must be
// parsed before the included file but added after it.
struct Component {
    std::string name;  // "" for start
    std::string op;    // "=", "|=", "&="
    Ast* body;
};

bool HasScheme(const std::string& name) {
    std::size_t at = 0;
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    while (at < name.size() && (std::isalnum(static_cast<unsigned char>(name[at])) || name[at] == '+' ||
                                name[at] == '-' || name[at] == '.'))
        ++at;
    return at < name.size() && name[at] == ':';
}

// Compares whole path components, so /schemas/ab is not inside /schemas/a although the strings
// share a prefix. Both paths must already be canonical, since ".." gets no special handling here.
bool IsInside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A root with a trailing separator ends in an empty component, which must not be demanded
        // of the path.
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// One instance serves one top file and what it pulls in. A throw leaves m_f and m_open as they
// were at that moment, so an instance must not be used again after a failure.
class CRncParser {
public:
    CRncParser(AstArena& arena, fs::path root) : m_arena(arena), m_root(std::move(root)) {}

    Ast* Top(const fs::path& file) {
        std::string bytes;
        if (!Read(file, bytes)) {
            LoadError(kRncErIo, file.string().c_str());
            throw LoadFailure{};
        }
        // ParseFile() takes the current file from the back of m_open, so the push has to come
        // first. The same stack lets Resolve() refuse a file that is still open.
        m_open.push_back(file);
        Ast* start = ParseFile(bytes, "", nullptr, {});
        m_open.pop_back();
        return start;
    }

private:
    // What belongs to a single file: prefixes declared in one file are not visible in the files it
    // includes. It lives on the stack of ParseFile().
    struct FileState {
        std::unique_ptr<CRncLexer> lexer;
        // Tokens read but not yet taken, oldest first.
        std::deque<Token> ahead;
        std::map<std::string, std::string> namespaces;
        std::map<std::string, std::string> datatypes;
        std::string defaultNs;
        // The namespace handed over by the including file: the first value of defaultNs and the
        // meaning of "inherit" in a namespace declaration.
        std::string inherited;
        fs::path file;
        // The grammar that references parsed now belong to; null in a top file that is a bare
        // pattern.
        Scope* scope = nullptr;
        // The override sets of all includes around this file, outermost first. They are borrowed
        // from the Include() calls still running.
        std::vector<Overrides*> overrides;
    };

    static bool Read(const fs::path& file, std::string& bytes) {
        std::error_code error;
        // Folders and missing files are turned away here, before a stream is opened.
        if (!fs::is_regular_file(file, error)) return false;
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        std::ostringstream text;
        text << in.rdbuf();
        bytes = text.str();
        return true;
    }

    // ---- Tokens ---------------------------------------------------------------------

    const Token& Peek(std::size_t n = 0) {
        while (m_f->ahead.size() <= n) m_f->ahead.push_back(m_f->lexer->Next());
        // Growing a deque at its back leaves references to its elements valid, so a token got from
        // Peek() survives further lookahead. It does not survive Take(), which removes it.
        return m_f->ahead[n];
    }
    Token Take() {
        Peek();
        Token token = std::move(m_f->ahead.front());
        m_f->ahead.pop_front();
        return token;
    }
    bool IsPunct(const char* text, std::size_t n = 0) { return Peek(n).kind == kTokPunct && Peek(n).text == text; }
    // An escaped name never counts as a keyword, so \start = ... defines a pattern called start
    // and not the grammar's start.
    bool IsKeyword(const char* word, std::size_t n = 0) {
        return Peek(n).kind == kTokIdentifier && !Peek(n).escaped && Peek(n).text == word;
    }
    static std::string Describe(const Token& token) { return token.kind == kTokEnd ? "EOF" : token.text; }
    [[noreturn]] void Unexpected() {
        LoadError(kRncErSill, Describe(Peek()).c_str());
        throw LoadFailure{};
    }
    void Expect(const char* text) {
        if (!IsPunct(text)) {
            LoadError(kRncErSexp, text, Describe(Peek()).c_str());
            throw LoadFailure{};
        }
        Take();
    }
    std::string LiteralText() {
        if (Peek().kind != kTokLiteral) {
            LoadError(kRncErSexp, "literal", Describe(Peek()).c_str());
            throw LoadFailure{};
        }
        // Pieces joined by ~ become one string: "ab" ~ "cd" yields abcd.
        std::string text = Take().text;
        while (IsPunct("~")) {
            Take();
            if (Peek().kind != kTokLiteral) {
                LoadError(kRncErSexp, "literal", Describe(Peek()).c_str());
                throw LoadFailure{};
            }
            text += Take().text;
        }
        return text;
    }
    // For places where a keyword cannot be mistaken for syntax, such as a parameter name or the
    // name after "parent".
    std::string IdentifierOrKeyword() {
        if (Peek().kind != kTokIdentifier) {
            LoadError(kRncErSexp, "identifier", Describe(Peek()).c_str());
            throw LoadFailure{};
        }
        return Take().text;
    }

    // ---- Annotations, skipped ----------------------------------------------------------

    void SkipBrackets() {
        Expect("[");
        // Counts nesting on tokens, not characters, so a bracket inside a literal does not disturb
        // the depth. The end of the file must be caught here, because Take() would go on returning
        // end tokens forever.
        for (int depth = 1; depth > 0;) {
            const Token token = Take();
            if (token.kind == kTokEnd) {
                LoadError(kRncErSexp, "]", "EOF");
                throw LoadFailure{};
            }
            if (token.kind == kTokPunct && token.text == "[") ++depth;
            if (token.kind == kTokPunct && token.text == "]") --depth;
        }
    }
    void SkipLeadingAnnotations() {
        while (IsPunct("[")) SkipBrackets();
    }
    void SkipFollowAnnotations() {
        while (IsPunct(">>")) {
            Take();
            if (Peek().kind != kTokIdentifier && Peek().kind != kTokCName) Unexpected();
            Take();
            SkipBrackets();
        }
    }

    // ---- Files -------------------------------------------------------------------------

    // Resolves an include's or external's name; reports 0x1032 and throws when
    // it may not or cannot be read.
    fs::path Resolve(const std::string& name, std::string& bytes) {
        const fs::path relative(name);
        bool good = !name.empty() && !HasScheme(name) && !relative.is_absolute();
        fs::path full;
        if (good) {
            std::error_code error;
            // Canonicalising resolves ".." and links before the folder test. With the root /s, the
            // name "../x.rnc" in /s/sub/a.rnc becomes /s/x.rnc and passes, while the same name in
            // /s/a.rnc becomes /x.rnc and fails.
            full = fs::weakly_canonical(m_f->file.parent_path() / relative, error);
            good = !error && IsInside(full, m_root);
            // A file that is still being parsed may not be entered again, which stops include
            // cycles. Reading the same file twice in a row is allowed, as it has left m_open by
            // then.
            for (const fs::path& open : m_open)
                if (good && open == full) good = false;
        }
        if (!good || !Read(full, bytes)) {
            LoadError(kRncErExt, name.c_str());
            throw LoadFailure{};
        }
        return full;
    }

    // Parses a file's declarations and body. With `scope` set the file is
    // included: its grammar joins that scope; otherwise its pattern comes back.
    Ast* ParseFile(const std::string& bytes, const std::string& inherited, Scope* scope,
                   std::vector<Overrides*> overrides) {
        FileState state;
        state.lexer = std::make_unique<CRncLexer>(bytes);
        state.inherited = inherited;
        state.defaultNs = inherited;
        state.file = m_open.back();
        state.namespaces["xml"] = kXmlNamespaceUri;
        state.datatypes["xsd"] = kXsdLibrary;
        state.overrides = std::move(overrides);
        // The outer state is put back only on the normal way out; after a throw, the whole parser
        // is given up.
        FileState* outer = m_f;
        m_f = &state;
        Declarations();
        SkipLeadingAnnotations();
        Ast* result = nullptr;
        if (scope) {
            // An included file may wrap its content in grammar { ... } or give it bare. Either way
            // the components join the including scope, and no scope of their own is made.
            if (IsKeyword("grammar") && IsPunct("{", 1)) {
                Take();
                Take();
                Components(scope, "}");
                Expect("}");
            } else if (IsGrammarContent()) {
                Components(scope, nullptr);
            } else {
                LoadError(kRncErNotgr);
                throw LoadFailure{};
            }
        } else if (IsGrammarContent()) {
            Ast* grammar = m_arena.New(Ast::kGrammar);
            // The file's grammar becomes a child of the scope around the "external", so "parent"
            // references in it reach the definitions there.
            grammar->scope = m_arena.NewScope(outer ? outer->scope : nullptr);
            m_f->scope = grammar->scope;
            Components(grammar->scope, nullptr);
            result = grammar;
        } else {
            // A bare pattern has no grammar of its own, so its references resolve in the scope
            // that pulled it in.
            m_f->scope = outer ? outer->scope : nullptr;
            result = Pattern();
        }
        if (Peek().kind != kTokEnd) Unexpected();
        m_f = outer;
        return result;
    }

    void Declarations() {
        for (;;) {
            if (IsKeyword("namespace") && (Peek(1).kind == kTokIdentifier) && IsPunct("=", 2)) {
                Take();
                const std::string prefix = Take().text;
                Take();
                Namespace(prefix, false);
            } else if (IsKeyword("default") && IsKeyword("namespace", 1)) {
                Take();
                Take();
                std::string prefix;
                if (Peek().kind == kTokIdentifier) prefix = Take().text;
                Expect("=");
                Namespace(prefix, true);
            } else if (IsKeyword("datatypes") && Peek(1).kind == kTokIdentifier && IsPunct("=", 2)) {
                Take();
                const std::string prefix = Take().text;
                Take();
                const std::string uri = LiteralText();
                // The xsd prefix is predefined, so one explicit declaration with the standard URI
                // is let through. A second one, or another URI for xsd, is a duplicate like any
                // repeated prefix.
                if (m_f->datatypes.count(prefix) && !(prefix == "xsd" && uri == kXsdLibrary && !m_xsdRedeclared)) {
                    LoadError(kRncErDupdt, prefix.c_str());
                    throw LoadFailure{};
                }
                if (prefix == "xsd") m_xsdRedeclared = true;
                m_f->datatypes[prefix] = uri;
            } else {
                m_xsdRedeclared = false;
                return;
            }
        }
    }

    void Namespace(const std::string& prefix, bool isDefault) {
        std::string uri;
        if (IsKeyword("inherit")) {
            Take();
            uri = m_f->inherited;
        } else {
            uri = LiteralText();
        }
        if (!prefix.empty()) {
            // Prefixes may be declared once per file. The predefined xml is the exception, and may
            // be repeated with its own URI.
            if (m_f->namespaces.count(prefix) && !(prefix == "xml" && uri == kXmlNamespaceUri)) {
                LoadError(kRncErDupns, prefix.c_str());
                throw LoadFailure{};
            }
            m_f->namespaces[prefix] = uri;
        }
        if (isDefault) m_f->defaultNs = uri;
    }

    // Decides by lookahead alone, taking no token, whether a file body is grammar content or a
    // single pattern. An empty file counts as a grammar, so it fails later for want of a start and
    // not as a syntax error.
    bool IsGrammarContent() {
        const Token& t = Peek();
        if (t.kind == kTokEnd) return true;
        if (t.kind == kTokIdentifier && !t.escaped && (t.text == "start" || t.text == "div" || t.text == "include"))
            return IsPunct("=", 1) || IsPunct("|=", 1) || IsPunct("&=", 1) || IsPunct("{", 1) ||
                   Peek(1).kind == kTokLiteral;
        if (t.kind == kTokIdentifier) return IsPunct("=", 1) || IsPunct("|=", 1) || IsPunct("&=", 1);
        return t.kind == kTokCName && IsPunct("[", 1);
    }

    // ---- Grammar content ---------------------------------------------------------------

    bool Suppressed(const std::string& name) {
        bool suppressed = false;
        // Marks the name in every enclosing set, without stopping at the first hit. With nested
        // includes that both override x, each of them must learn that x was there, or its check in
        // Include() would fail.
        for (Overrides* set : m_f->overrides) {
            const auto found = set->find(name);
            if (found != set->end()) {
                found->second = true;
                suppressed = true;
            }
        }
        return suppressed;
    }

    // A name may have one plain "=" body and further bodies under one combining operator. a = x
    // followed by a |= y stores both bodies with combine '|'; a later a &= z is then an error.
    void AddDefine(Scope* scope, const Component& component) {
        // The test comes before the scope is touched, so a replaced definition leaves no empty
        // entry behind.
        if (Suppressed(component.name)) return;
        Define& define = scope->defines[component.name];
        if (component.op == "=") {
            if (define.plain) {
                LoadError(kRncEr2Heads);
                throw LoadFailure{};
            }
            define.plain = true;
        } else {
            const char combine = component.op[0];
            if (define.combine && define.combine != combine) {
                LoadError(kRncErCombine);
                throw LoadFailure{};
            }
            define.combine = combine;
        }
        define.bodies.push_back(component.body);
    }

    // Grammar components until `end` (or the end of the file); into `scope`,
    // or into `block` for an include's overrides.
    void Components(Scope* scope, const char* end, std::vector<Component>* block = nullptr) {
        // The scope is set here and not by the callers, because patterns parsed below store
        // m_f->scope in their references. A nested call must hand the outer one back.
        Scope* outerScope = m_f->scope;
        m_f->scope = scope;
        for (;;) {
            SkipLeadingAnnotations();
            const Token& t = Peek();
            // Running out of input also ends the loop when a closing brace was wanted; the
            // caller's Expect() then reports it.
            if (t.kind == kTokEnd || (end && IsPunct(end))) break;
            if ((t.kind == kTokCName || t.kind == kTokIdentifier) && IsPunct("[", 1)) {
                Take();
                SkipBrackets();
                continue;
            }
            if (IsKeyword("div") && IsPunct("{", 1)) {
                Take();
                Take();
                Components(scope, "}", block);
                Expect("}");
                continue;
            }
            if (IsKeyword("include") && Peek(1).kind == kTokLiteral) {
                if (block) {
                    LoadError(kRncErIncont);
                    throw LoadFailure{};
                }
                Take();
                Include(scope);
                continue;
            }
            if (t.kind != kTokIdentifier || !(IsPunct("=", 1) || IsPunct("|=", 1) || IsPunct("&=", 1))) Unexpected();
            Component component;
            // start is stored under the empty name, which no written definition can collide with:
            // \start is stored as "start". The name must be copied before Take(), as t refers to
            // the token that is about to go.
            component.name = (IsKeyword("start") ? "" : t.text);
            Take();
            component.op = Take().text;
            component.body = Pattern();
            if (block) block->push_back(component);
            else AddDefine(scope, component);
        }
        m_f->scope = outerScope;
    }

    // Yields the namespace passed on to the included file: the one named by "inherit = prefix", or
    // else the current default.
    std::string InheritClause() {
        if (!IsKeyword("inherit")) return m_f->defaultNs;
        Take();
        Expect("=");
        const std::string prefix = IdentifierOrKeyword();
        const auto found = m_f->namespaces.find(prefix);
        if (found == m_f->namespaces.end()) {
            LoadError(kRncErNons, prefix.c_str());
            throw LoadFailure{};
        }
        return found->second;
    }

    // The block is parsed before the file is read, because the names it defines decide which of
    // the file's definitions are dropped. The replacements are added last.
    void Include(Scope* scope) {
        const std::string name = LiteralText();
        const std::string inherited = InheritClause();
        std::vector<Component> block;
        Overrides overrides;
        if (IsPunct("{")) {
            Take();
            Components(scope, "}", &block);
            Expect("}");
            // Several components for one name, such as x |= a and x |= b, need just one entry;
            // emplace ignores the repeats.
            for (const Component& component : block) overrides.emplace(component.name, false);
        }
        std::string bytes;
        const fs::path full = Resolve(name, bytes);
        // Works on a copy of the outer sets, so the new one applies to this included file only.
        // The pointer stays good because overrides outlives the ParseFile() call.
        std::vector<Overrides*> chain = m_f->overrides;
        chain.push_back(&overrides);
        m_open.push_back(full);
        ParseFile(bytes, inherited, scope, chain);
        m_open.pop_back();
        // Each name in the block must have replaced something in the included file. This catches a
        // misspelled override that would otherwise add a new definition unnoticed.
        for (const auto& [overridden, seen] : overrides) {
            if (!seen) {
                LoadError(kRncErOvride, overridden.empty() ? "start" : overridden.c_str());
                throw LoadFailure{};
            }
        }
        // m_f is the including file again, so an outer include can suppress these in turn. If A
        // overrides x in B, and B overrides x in C, only A's body is stored.
        for (const Component& component : block) AddDefine(scope, component);
    }

    // ---- Patterns ----------------------------------------------------------------------

    Ast* Pattern() {
        Ast* first = Particle();
        Ast::Kind kind;
        const char* op = nullptr;
        if (IsPunct(",")) op = ",", kind = Ast::kGroup;
        else if (IsPunct("|")) op = "|", kind = Ast::kChoice;
        else if (IsPunct("&")) op = "&", kind = Ast::kInterleave;
        else return first;
        Ast* node = m_arena.New(kind);
        node->kids.push_back(first);
        // Operands of one operator form a flat list: a, b, c is one kGroup node with three kids.
        while (IsPunct(op)) {
            Take();
            node->kids.push_back(Particle());
        }
        // The operators have no precedence over each other, so a, b | c is refused and needs
        // parentheses.
        if (IsPunct(",") || IsPunct("|") || IsPunct("&")) Unexpected();
        return node;
    }

    // Takes at most one suffix. In a?* the star stays behind as an unexpected token.
    Ast* Particle() {
        Ast* primary = Primary();
        SkipFollowAnnotations();
        Ast::Kind kind;
        if (IsPunct("?")) kind = Ast::kOptional;
        else if (IsPunct("*")) kind = Ast::kZeroOrMore;
        else if (IsPunct("+")) kind = Ast::kOneOrMore;
        else return primary;
        Take();
        SkipFollowAnnotations();
        Ast* node = m_arena.New(kind);
        node->kids.push_back(primary);
        return node;
    }

    Ast* Braced(Ast::Kind kind) {
        Expect("{");
        Ast* node = m_arena.New(kind);
        node->kids.push_back(Pattern());
        Expect("}");
        return node;
    }

    Ast* Primary() {
        SkipLeadingAnnotations();
        const Token& t = Peek();
        if (t.kind == kTokPunct && t.text == "(") {
            Take();
            // Parentheses leave no node of their own; a group inside them simply becomes one kid
            // of the outer pattern.
            Ast* inner = Pattern();
            Expect(")");
            return inner;
        }
        if (t.kind == kTokLiteral) return ValuePattern(0, "token");
        if (t.kind == kTokCName) {
            const Token name = Take();
            const std::string prefix = name.text.substr(0, name.colon);
            const auto found = m_f->datatypes.find(prefix);
            if (found == m_f->datatypes.end()) {
                LoadError(kRncErNodt, prefix.c_str());
                throw LoadFailure{};
            }
            // The URI is looked up while parsing, so a library has to be registered before the
            // schema that uses it is loaded.
            const int library = FindLibrary(found->second);
            if (library < 0) {
                LoadError(kDrvErNodtl, found->second.c_str());
                throw LoadFailure{};
            }
            return DatatypePattern(library, name.text.substr(name.colon + 1));
        }
        if (t.kind != kTokIdentifier) Unexpected();
        // A non-keyword, or a keyword behind a backslash, is a reference. It records the scope as
        // it is now, and the name is looked up only at the end of ParseSchema().
        if (t.escaped || !CRncLexer::IsKeyword(t.text)) {
            Ast* ref = m_arena.New(Ast::kRef);
            ref->name = Take().text;
            ref->scope = m_f->scope;
            m_arena.refs.push_back(ref);
            return ref;
        }
        const std::string word = Take().text;
        if (word == "element" || word == "attribute") {
            const bool element = word == "element";
            Ast* node = m_arena.New(element ? Ast::kElement : Ast::kAttribute);
            node->nameClass = NameClassExpression(element, node->name);
            if (!element && AllowsNamespaceDeclaration(node->nameClass)) {
                LoadError(kRndErXmlns, node->name.empty() ? "*" : node->name.c_str());
                throw LoadFailure{};
            }
            Expect("{");
            node->kids.push_back(Pattern());
            Expect("}");
            return node;
        }
        if (word == "list") return Braced(Ast::kList);
        if (word == "mixed") return Braced(Ast::kMixed);
        if (word == "empty") return m_arena.New(Ast::kEmpty);
        if (word == "text") return m_arena.New(Ast::kText);
        if (word == "notAllowed") return m_arena.New(Ast::kNotAllowed);
        if (word == "parent") {
            Ast* ref = m_arena.New(Ast::kParentRef);
            ref->name = IdentifierOrKeyword();
            ref->scope = m_f->scope;
            m_arena.refs.push_back(ref);
            return ref;
        }
        if (word == "string" || word == "token") {
            if (Peek().kind == kTokLiteral) return ValuePattern(0, word);
            return DatatypePattern(0, word);
        }
        if (word == "grammar") {
            Ast* grammar = m_arena.New(Ast::kGrammar);
            grammar->scope = m_arena.NewScope(m_f->scope);
            Expect("{");
            std::vector<Overrides*> saved;
            // A nested grammar has its own names, so the overrides of a surrounding include must
            // not drop its definitions. They are swapped out while it is parsed and swapped back
            // afterwards.
            saved.swap(m_f->overrides);
            Components(grammar->scope, "}");
            saved.swap(m_f->overrides);
            Expect("}");
            return grammar;
        }
        if (word == "external") {
            const std::string name = LiteralText();
            const std::string inherited = InheritClause();
            std::string bytes;
            const fs::path full = Resolve(name, bytes);
            m_open.push_back(full);
            // An external file starts with no overrides, as its content is a pattern and not part
            // of this grammar.
            Ast* pattern = ParseFile(bytes, inherited, nullptr, {});
            m_open.pop_back();
            return pattern;
        }
        LoadError(kRncErSill, word.c_str());
        throw LoadFailure{};
    }

    Ast* ValuePattern(int library, const std::string& type) {
        Datatype datatype;
        datatype.library = library;
        datatype.type = type;
        // The type is checked before the literal is read, so an error in the type is reported
        // ahead of one in the value.
        if (!PrepareDatatype(datatype)) throw LoadFailure{};
        Ast* node = m_arena.New(Ast::kValue);
        node->name = LiteralText();
        if (!PrepareValue(datatype, node->name)) throw LoadFailure{};
        // The datatype is moved into the store, so PrepareValue() has to come first.
        node->datatype = Store().AddDatatype(std::move(datatype));
        return node;
    }

    Ast* DatatypePattern(int library, const std::string& type) {
        if (Peek().kind == kTokLiteral) return ValuePattern(library, type);
        Datatype datatype;
        datatype.library = library;
        datatype.type = type;
        if (IsPunct("{")) {
            Take();
            while (!IsPunct("}")) {
                SkipLeadingAnnotations();
                // Names and values alternate in one list: { minLength = "1" maxLength = "5" }
                // gives four entries.
                datatype.parameters.push_back(IdentifierOrKeyword());
                Expect("=");
                datatype.parameters.push_back(LiteralText());
            }
            Take();
        }
        if (!PrepareDatatype(datatype)) throw LoadFailure{};
        Ast* node = m_arena.New(Ast::kData);
        node->datatype = Store().AddDatatype(std::move(datatype));
        if (IsPunct("-")) {
            Take();
            // The exception is one primary, so leaving out several values takes parentheses, as in
            // xsd:int - ("1" | "2").
            node->kids.push_back(Primary());
        }
        return node;
    }

    // ---- Name classes ------------------------------------------------------------------

    std::string NamespaceOf(const std::string& prefix) {
        const auto found = m_f->namespaces.find(prefix);
        if (found == m_f->namespaces.end()) {
            LoadError(kRncErNons, prefix.c_str());
            throw LoadFailure{};
        }
        return found->second;
    }

    // A name class; `label` gets the local name of a single name.
    std::int32_t NameClassExpression(bool element, std::string& label) {
        bool open = false;
        std::int32_t first = NameClassPrimary(element, label, open);
        if (IsPunct("-")) {
            // An exception may follow only a bare * or ns:*. A plain name or a parenthesised class
            // leaves open false and is refused.
            if (!open) {
                LoadError(kRncErNcex);
                throw LoadFailure{};
            }
            Take();
            std::string ignored;
            bool innerOpen = false;
            const std::int32_t except = NameClassPrimary(element, ignored, innerOpen);
            const NameClass nc = Store().NameAt(first);
            // "* - ns:*" narrows; "* - *" or "ns:* - *" cannot mean anything.
            if (HasOpenName(except, nc.kind == kNcNsName)) {
                LoadError(kRndErNcExpt);
                throw LoadFailure{};
            }
            return nc.kind == kNcAnyName ? Store().AnyName(except) : Store().NsName(nc.ns, except);
        }
        while (IsPunct("|")) {
            Take();
            std::string ignored;
            bool innerOpen = false;
            first = Store().NameChoice(first, NameClassPrimary(element, ignored, innerOpen));
            // A choice has no single name to show, so the label of its first member is dropped
            // again.
            label.clear();
        }
        return first;
    }

    // An attribute may not be named "xmlns" or be in the xmlns namespace, not
    // even inside an exception, and not even where nothing refers to it.
    static bool AllowsNamespaceDeclaration(std::int32_t nc) {
        const NameClass& n = Store().NameAt(nc);
        static const std::string xmlnsUri = "http://www.w3.org/2000/xmlns";
        switch (n.kind) {
            case kNcName:
                return (Store().String(n.ns).empty() && Store().String(n.local) == "xmlns") ||
                       Store().String(n.ns) == xmlnsUri;
            // Here a is the exception, negative when there is none, and it is searched just like
            // the class itself.
            case kNcNsName: return Store().String(n.ns) == xmlnsUri || (n.a >= 0 && AllowsNamespaceDeclaration(n.a));
            case kNcAnyName: return n.a >= 0 && AllowsNamespaceDeclaration(n.a);
            case kNcChoice: return AllowsNamespaceDeclaration(n.a) || AllowsNamespaceDeclaration(n.b);
        }
        return false;
    }

    // Whether the name class holds "*" (or, with nsNames, also "ns:*").
    static bool HasOpenName(std::int32_t nc, bool nsNames) {
        const NameClass& n = Store().NameAt(nc);
        switch (n.kind) {
            case kNcAnyName: return true;
            case kNcNsName: return nsNames;
            case kNcChoice: return HasOpenName(n.a, nsNames) || HasOpenName(n.b, nsNames);
            default: return false;
        }
    }

    // Reads one name, ns:*, * or a parenthesised class. Any identifier will do, keywords included,
    // so element text { ... } names an element "text".
    std::int32_t NameClassPrimary(bool element, std::string& label, bool& open) {
        CPatternStore& store = Store();
        const Token t = Take();
        open = false;
        if (t.kind == kTokIdentifier) {
            label = t.text;
            // The default namespace applies to elements only; an unprefixed attribute name has no
            // namespace.
            return store.Name(store.Intern(element ? m_f->defaultNs : ""), store.Intern(t.text));
        }
        if (t.kind == kTokCName) {
            label = t.text.substr(t.colon + 1);
            return store.Name(store.Intern(NamespaceOf(t.text.substr(0, t.colon))), store.Intern(label));
        }
        if (t.kind == kTokNsName) {
            open = true;
            return store.NsName(store.Intern(NamespaceOf(t.text)), -1);
        }
        if (t.kind == kTokPunct && t.text == "*") {
            open = true;
            return store.AnyName(-1);
        }
        if (t.kind == kTokPunct && t.text == "(") {
            std::string inner;
            // The inner label is discarded, so even (a) counts as unnamed for the caller's label.
            const std::int32_t nc = NameClassExpression(element, inner);
            Expect(")");
            return nc;
        }
        LoadError(kRncErSill, Describe(t).c_str());
        throw LoadFailure{};
    }

    AstArena& m_arena;
    fs::path m_root;
    // The files being parsed, outermost first, with the current one at the back.
    std::vector<fs::path> m_open;
    FileState* m_f = nullptr;
    // Set once a declaration for xsd is accepted; cleared when a file's declarations end, so each
    // file may have its own.
    bool m_xsdRedeclared = false;
};

}  // namespace

// Only an absolute path is accepted, so the result never depends on the working directory. The
// tree belongs to the arena; null means that the errors have gone to the hook.
Ast* ParseSchema(const std::string& path, AstArena& arena) {
    std::error_code error;
    const fs::path file = fs::weakly_canonical(fs::path(path), error);
    if (error || path.empty() || !fs::path(path).is_absolute()) {
        LoadError(kRncErIo, path.c_str());
        return nullptr;
    }
    try {
        // The top file's own folder becomes the root that limits all includes and externals.
        CRncParser parser(arena, file.parent_path());
        Ast* start = parser.Top(file);
        bool good = true;
        // Goes through all references without stopping, so one load reports each undefined name.
        // This includes references in bodies that an override has replaced, since they were
        // collected while parsing.
        for (const Ast* ref : arena.refs) {
            // A "parent" reference looks one scope up. In the outermost grammar there is none, and
            // the name counts as undefined.
            const Scope* scope = ref->kind == Ast::kParentRef ? (ref->scope ? ref->scope->parent : nullptr) : ref->scope;
            if (!scope || !scope->defines.count(ref->name)) {
                LoadError(kRncErUndef, ref->name.c_str());
                good = false;
            }
        }
        // Each grammar needs a start, stored under the empty name. Included files add to an
        // existing scope, so they need none of their own.
        for (const auto& scope : arena.scopes) {
            if (!scope->defines.count("")) {
                LoadError(kRncErNostart);
                good = false;
            }
        }
        return good ? start : nullptr;
    } catch (const LoadFailure&) {
        return nullptr;
    }
}

}  // namespace rnc
