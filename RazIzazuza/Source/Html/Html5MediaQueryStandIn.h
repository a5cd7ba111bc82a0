// STAND-IN for the media query check of the HTML5 datatype library until the
// CSS scanner and media-query grammar arrive: every query is valid and
// nothing is written, as for a datatype the library does not have. The real
// check (scan "@media " + value + " {}", count syntax errors, name deprecated
// media types and features) replaces CHtml5Validator::CheckMediaQuery, which
// this file's .cpp defines, whole.
#pragma once
