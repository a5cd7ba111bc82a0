// STAND-IN for the actions of the component values until they arrive: they
// have no effect. The real operations replace this file whole.
#include "CssParse/CssParserDriver.h"

void CCssParserDriver::ParseStringValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseIdentValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseUrlValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseHexColorValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseNumberValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParsePercentageValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseDimensionValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseRatioValue(const CssToken*, const CssToken*) {}

void CCssParserDriver::ParseVarReference(const CssToken*, bool) {}

void CCssParserDriver::ParseAttrFunction(const CssPosition&, const CssToken*, const CssToken*) {}

void CCssParserDriver::ParseInternalAttrFunction(const CssPosition&, const CssToken*, const CssToken*) {}

void CCssParserDriver::BeginFunctionValue(const CssPosition&, const CssToken*) {}

void CCssParserDriver::EnterFunctionArguments() {}

void CCssParserDriver::EndFunctionValue(const CssPosition&, const CssToken*) {}
