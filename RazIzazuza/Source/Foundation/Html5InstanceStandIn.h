// STAND-IN for the HTML5 parser library's instance tracking until that
// library arrives: a counter. The real functions replace this file (and its
// .cpp) whole.
#pragma once

void RegisterHtml5Instance();
void UnregisterHtml5Instance();
// Registrations minus unregistrations so far.
long GetHtml5InstanceCount();
