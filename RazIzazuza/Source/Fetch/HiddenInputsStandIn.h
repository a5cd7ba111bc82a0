// STAND-IN until the validator keeps the page's DOM: the page checker hands
// each page to this hook while its local copy still exists (the visit deletes
// the copy before forms are replayed), and GetPageHiddenInputs answers what
// the hook read for that validator. Removed with the stand-in checker.
#pragma once

class CPage;
class CValidator;

void RememberHiddenInputsStandIn(CPage* page, CValidator* validator);
