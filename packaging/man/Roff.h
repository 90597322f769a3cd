// Man page text from option tables: what the build-time page writer needs, apart so that
// its rules can be tested. Plain C++, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace manpage {

// One paragraph as roff: words that name an option ("--port", also inside parentheses or
// before punctuation) in bold, the option's own value name ("DEVICE") in italics, backslashes
// kept, and never a line that roff would take for a request.
std::string MarkUp(std::string_view text, std::string_view valueName);

// One option as a tagged paragraph (.TP): "--name VALUE" as the tag, the description below.
// valueName is nullptr or empty for an option without a value.
std::string OptionItem(std::string_view name, const char* valueName, std::string_view description);

// Puts options in place of the template's line "@OPTIONS@" (exactly one) and version in place
// of every "@VERSION@". False, with error set and page unchanged, when the line is missing or
// repeated, or another @WORD@ placeholder is left.
bool FillTemplate(std::string& page, std::string_view options, std::string_view version,
                  std::string& error);

}  // namespace manpage
