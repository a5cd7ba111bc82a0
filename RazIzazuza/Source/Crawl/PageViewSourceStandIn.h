// STAND-IN for the view-source writer until it arrives; see the .cpp. An
// observer, when set, sees every SaveViewSource call with its page, validator
// and view while the validator's DOM is still loaded.
#pragma once

#include <functional>

class CPage;
class CValidator;

using ViewSourceObserver = std::function<void(CPage* page, CValidator* validator, int view)>;

// An empty function removes the observer.
void SetViewSourceObserver(ViewSourceObserver observer);
