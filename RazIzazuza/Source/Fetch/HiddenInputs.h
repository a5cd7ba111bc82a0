// The hidden inputs of a page's forms as the validator holds them now:
// "//form//input[@type='hidden']" of its DOM, each name with its value, in
// document order. Nothing when the validator holds no DOM of the page.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "Foundation/EngineTypes.h"

class CPage;
class CValidator;

using FormFieldList = std::vector<std::pair<UtfString, UtfString>>;

std::optional<FormFieldList> GetPageHiddenInputs(CPage* page, CValidator* validator);
