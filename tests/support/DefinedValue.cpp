/*
 * Finds a macro's value by searching the header text for "#define NAME " at the start of a line
 * and taking the rest of that line; the string form then drops one pair of surrounding quotes.
 */
#include "DefinedValue.h"

std::string definedValue(const std::string& headerText, const std::string& name) {
    const std::string head = "#define " + name + " ";
    size_t at = headerText.find(head);
    while (at != std::string::npos && at != 0 && headerText[at - 1] != '\n') at = headerText.find(head, at + 1);
    if (at == std::string::npos) return "";
    const size_t start = at + head.size();
    const size_t end = headerText.find('\n', start);
    return headerText.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string definedString(const std::string& headerText, const std::string& name) {
    const std::string value = definedValue(headerText, name);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return "";
    return value.substr(1, value.size() - 2);
}
