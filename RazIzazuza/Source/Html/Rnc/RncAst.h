// The loaded schema before it becomes patterns: pattern trees, grammars with
// their definitions, the references to check.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rnc {

struct Scope;

struct Ast {
    enum Kind {
        kElement, kAttribute, kList, kMixed, kRef, kParentRef, kEmpty, kText, kNotAllowed, kGrammar,
        kChoice, kGroup, kInterleave, kOneOrMore, kZeroOrMore, kOptional, kData, kValue,
    } kind;
    std::vector<Ast*> kids;
    std::int32_t nameClass = -1;  // element, attribute
    std::int32_t datatype = -1;   // data, value
    std::string name;             // ref target, value text, element name for messages
    Scope* scope = nullptr;       // ref, parent ref, grammar
};

struct Define {
    std::vector<Ast*> bodies;
    char combine = 0;    // '|' or '&' once a combining definition was seen
    bool plain = false;  // a definition with "=" was seen
    std::int32_t compiled = -1;
    int state = 0;       // 0 not compiled, 1 in progress, 2 done
};

struct Scope {
    Scope* parent = nullptr;
    std::map<std::string, Define> defines;  // the start under ""
};

// Owns every node of one load.
struct AstArena {
    std::vector<std::unique_ptr<Ast>> nodes;
    std::vector<std::unique_ptr<Scope>> scopes;
    std::vector<Ast*> refs;
    Ast* New(Ast::Kind kind) {
        nodes.push_back(std::make_unique<Ast>());
        nodes.back()->kind = kind;
        return nodes.back().get();
    }
    Scope* NewScope(Scope* parent) {
        scopes.push_back(std::make_unique<Scope>());
        scopes.back()->parent = parent;
        return scopes.back().get();
    }
};

// Parses the top file into the arena; its start pattern, or null after an
// error went to the loader's hook.
Ast* ParseSchema(const std::string& path, AstArena& arena);
// Turns the tree into store patterns with the restrictions checked; 0 after
// an error.
std::int32_t CompileSchema(Ast* start, AstArena& arena);

}  // namespace rnc
