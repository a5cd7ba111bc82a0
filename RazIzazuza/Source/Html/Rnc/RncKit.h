// The RELAX NG kit: a compact-syntax schema loader and a streaming validator
// working on derivatives of interned patterns, behind plain C-style calls.
// All state is process-wide and unguarded: one thread drives it at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

// The pattern that matches nothing.
inline constexpr std::int32_t kRnvNotAllowed = 0;

// Codes the validation hook gets (arguments in the order listed).
enum : int {
    kRnvErElem = 0x0,   // ns, local
    kRnvErAkey = 0x1,   // ns, local
    kRnvErAval = 0x2,   // ns, local, value
    kRnvErAmis = 0x4,   // ns, local
    kRnvErUfin = 0x5,   // ns, local
    kRnvErText = 0x6,
    kRnvErNotx = 0x7,
    kRnvErLimit = 0x8,  // the pattern budget of one page ran out
};

// Patterns one page may make before the walk gives up.
inline constexpr std::int64_t kRnvPatternBudget = 1000000;

using RnvErrorHook = void (*)(int code, va_list arguments);
using RnvPrintHook = void (*)(const char* format, va_list arguments);
using RnvMemoryHook = void (*)();
// A registered library's callbacks: (type, schema value, text, length) and
// (type, NULL-terminated name/value array, text, length); each answers 1 or 0.
using DrvEqualFn = int (*)(const char* type, const char* value, const char* text, int length);
using DrvAllowsFn = int (*)(const char* type, const char* const* parameters, const char* text, int length);

extern RnvErrorHook rnl_verror_handler;  // the loader's errors (codes from 0x1000)
extern RnvErrorHook rnv_verror_handler;  // the validator's errors (codes 0x0 to 0x8)
extern RnvPrintHook rn_vprint_message;
extern RnvMemoryHook rn_memory_failure;

void rnl_init();
void rnl_clear();
void rnv_init();
void rnv_clear();
void rnx_init();
void rnx_clear();

// Registers a datatype library for later loads; a later call with the same
// URI replaces the callbacks.
void drv_add_dtl(const char* uri, DrvEqualFn equal, DrvAllowsFn allows);

// Loads the compact-syntax schema at a full path; includes resolve against the
// including file and must stay inside the top file's folder. The start
// pattern, or 0 with the errors gone to the loader's hook. Schemas loaded
// earlier stay valid.
std::int32_t rnl_fn(const char* path);

// The streaming steps; a name is "ns:local" split at its last ":", or a local
// name alone.
int rnv_start_tag_open(std::int32_t* current, std::int32_t* previous, const char* name);
int rnv_attribute(std::int32_t* current, std::int32_t* previous, const char* name, const char* value);
int rnv_start_tag_close(std::int32_t* current, std::int32_t* previous, const char* name);
int rnv_text(std::int32_t* current, std::int32_t* previous, const char* text, std::int32_t length, int mixed);
int rnv_end_tag(std::int32_t* current, std::int32_t* previous, const char* name);

// The attribute and element patterns p still requires, in pattern order.
extern std::int32_t* rnx_exp;
extern int rnx_n_exp;
void rnx_expected(std::int32_t p, int required);
// "attribute " or "element ", ns, "^", local for a single name; NULL
// otherwise. Release with rnx_free.
char* rnx_p2str(std::int32_t p);
void rnx_free(char* text);

// ---- The pattern budget -------------------------------------------------------------

// A new page starts: derived patterns past the budget are dropped, and the
// page's count starts at zero.
void rnv_begin_page();
// Patterns in the store (schemas and derivatives).
std::int64_t rnv_pattern_count();
// Tests only: a smaller budget than kRnvPatternBudget (0: the default).
void rnv_set_pattern_budget(std::int64_t budget);

// ---- Test observer --------------------------------------------------------------------

// Called before each step's own work with the step's kind ("open",
// "attribute", "close", "text", "end"), name, value (text bytes) and mixed
// flag; it may throw, and true makes the step end on the not-allowed pattern.
class IRnvStepObserver {
public:
    virtual ~IRnvStepObserver() = default;
    virtual bool OnStep(const char* kind, const char* name, const char* value, std::int32_t length, int mixed) = 0;
};
void rnv_set_observer(IRnvStepObserver* observer);
