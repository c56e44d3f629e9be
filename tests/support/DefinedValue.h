// The value of a macro that a generated header of the build defines.
#ifndef KESTRANE_DEFINED_VALUE_H
#define KESTRANE_DEFINED_VALUE_H

#include <string>

// What follows "#define NAME " on its line in headerText, as written (a string keeps its
// quotes); "" when the header does not define NAME.
std::string definedValue(const std::string& headerText, const std::string& name);

// The same without the quotes of a string literal.
std::string definedString(const std::string& headerText, const std::string& name);

#endif
