/*
 * Turns option descriptions into roff and fills a man page template with them. MarkUp splits a
 * paragraph on blanks and hands each word to MarkUpWord, which bolds a leading --name with its
 * dashes as \- or italicises the value name, and escapes backslashes everywhere else. OptionItem
 * wraps that text in a .TP item tagged with .B or .BI. FillTemplate builds the page in a separate
 * string and replaces the caller's page only when all its checks pass.
 */
#include "packaging/man/Roff.h"

#include <algorithm>
#include <regex>

namespace manpage {

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A backslash is roff's escape character: \e prints one.
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    return out;
}

// An option's dashes as \-, the ASCII minus, so that a name copied from the page works in a
// shell (a plain - may print as a typographic hyphen).
std::string Dashes(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '-') out += '\\';
        out += c;
    }
    return out;
}

std::string MarkUpWord(std::string_view word, std::string_view valueName) {
    // Opening brackets and quotes are kept apart, so "(--port" splits into lead "(" and rest
    // "--port". min turns npos into the word's length when the word holds only such characters.
    const size_t start = std::min(word.find_first_not_of("([\"'"), word.size());
    const std::string_view lead = word.substr(0, start);
    const std::string_view rest = word.substr(start);
    // A name character must follow "--", so a bare "--" or "--." stays plain text.
    if (rest.size() > 2 && rest.substr(0, 2) == "--" && IsNameChar(rest[2])) {
        size_t end = 2;
        while (end < rest.size() && IsNameChar(rest[end])) ++end;
        return Escape(lead) + "\\fB" + Dashes(rest.substr(0, end)) + "\\fR" +
               Escape(rest.substr(end));
    }
    // Only the whole word counts as the value name: "DEVICE." matches, but "DEVICES" and
    // "DEVICE_2" do not.
    if (!valueName.empty() && rest.substr(0, valueName.size()) == valueName &&
        (rest.size() == valueName.size() ||
         (!IsNameChar(rest[valueName.size()]) && rest[valueName.size()] != '_'))) {
        return Escape(lead) + "\\fI" + Escape(valueName) + "\\fR" +
               Escape(rest.substr(valueName.size()));
    }
    return Escape(word);
}

}  // namespace

std::string MarkUp(std::string_view text, std::string_view valueName) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        // Words are joined by single spaces, so runs of blanks and line breaks collapse and the
        // paragraph stays on one line.
        if (!out.empty()) out += ' ';
        out += MarkUpWord(text.substr(i, end - i), valueName);
        i = end;
    }
    // roff reads a line that starts with . or ' as a request; \& is a zero-width guard.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string OptionItem(std::string_view name, const char* valueName, std::string_view description) {
    const std::string_view value = valueName ? valueName : "";
    std::string out = ".TP\n";
    if (value.empty())
        out += ".B \\-\\-" + Dashes(name) + "\n";
    else
        out += ".BI \\-\\-" + Dashes(name) + " \" " + Escape(value) + "\"\n";
    return out + MarkUp(description, value) + "\n";
}

bool FillTemplate(std::string& page, std::string_view options, std::string_view version,
                  std::string& error) {
    static const std::string Marker = "@OPTIONS@";
    std::string out;
    int markers = 0;
    size_t lineStart = 0;
    while (lineStart < page.size()) {
        size_t lineEnd = page.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = page.size();
        const std::string_view line(page.data() + lineStart, lineEnd - lineStart);
        // Only a line that is exactly @OPTIONS@ counts; "text @OPTIONS@" is copied as text and
        // leaves markers at 0.
        if (line == Marker) {
            ++markers;
            out += options;
        } else {
            std::string text(line);
            for (size_t at = text.find("@VERSION@"); at != std::string::npos;
                 at = text.find("@VERSION@", at + version.size())) {
                text.replace(at, 9, version);
            }
            out += text;
            // A newline is added back only where the template had one; the options text brings its
            // own.
            if (lineEnd < page.size()) out += '\n';
        }
        lineStart = lineEnd + 1;
    }
    if (markers != 1) {
        error = markers == 0 ? "no line @OPTIONS@" : "more than one line @OPTIONS@";
        return false;
    }
    std::smatch left;
    // Runs on the filled text, so a placeholder left in the version or options also fails.
    if (std::regex_search(out, left, std::regex("@[A-Z_]+@"))) {
        error = "unknown placeholder " + left.str();
        return false;
    }
    // Each failure returns before this point, so a refused page is left unchanged.
    page = std::move(out);
    return true;
}

}  // namespace manpage
