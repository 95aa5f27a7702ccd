// Checking the institution's bag-info fields where they enter.
#include "institution.h"

#include "durablefile.h"
#include "text.h"

#include <cstdint>

namespace filmarchive {

namespace {

// Lowercase, because listed compares the lowercased label with these exactly.
const char* const computedlabels[] = {"bagging-date", "payload-oxum",
                                      "bag-size",     "bag-software-agent",
                                      "disc-label",   "disc-file-list-sha256"};
// Elements of bagit.txt, which a bag-info field must not pose as.
const char* const declarationlabels[] = {"bagit-version", "tag-file-character-encoding"};

// Only space and tab count as blank here.
bool blank(char c) { return c == ' ' || c == '\t'; }

// Characters that cannot be seen: control characters, the byte-order mark
// and the zero-width and direction marks, by which a label could look like
// another one ("Payload\u200B-Oxum") and pass for it.
bool invisible(std::uint32_t code)
{
    struct Range {
        std::uint32_t first, last;
    };
    // Inclusive code-point ranges. The tab (0x09) lies in the first one, which is why
    // holdsinvisible needs its `tab` exception.
    static constexpr Range ranges[] = {
        {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x061C, 0x061C}, {0x180E, 0x180E},
        {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF},
    };
    for (const Range& range : ranges)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}

// Whether UTF-8 text holds such a character; a tab is allowed when `tab`.
bool holdsinvisible(std::string_view text, bool tab)
{
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        // A length of 0 marks a sequence that is not valid UTF-8. It is treated as holding an
        // invisible character.
        const std::size_t length = utf8sequence(text, at, code);
        if (length == 0)
            return true;
        if (invisible(code) && !(tab && code == '\t'))
            return true;
        at += length;
    }
    return false;
}

// The auto parameter makes this a template over either array of C strings.
bool listed(std::string_view label, const auto& labels)
{
    for (const char* known : labels)
        if (asciilower(label) == known)
            return true;
    return false;
}

}  // namespace

bool computedlabel(std::string_view label) { return listed(label, computedlabels); }

// The first failing check gives the reason. Line breaks would also fail the invisible-character
// scan, but they are tested earlier so the message names them.
std::string labelproblem(std::string_view label)
{
    if (label.empty())
        return "an empty label";
    if (!isutf8(label))
        return "a label that is not UTF-8";
    if (label.find(':') != std::string_view::npos)
        return "a label with a colon";
    if (label.find_first_of("\r\n") != std::string_view::npos)
        return "a label with a line break";
    if (blank(label.front()) || blank(label.back()))
        return "a label starting or ending with a space";
    if (holdsinvisible(label, false))
        return "a label with a control character or an invisible one";
    // The match ignores letter case, so "payload-OXUM" is refused too.
    if (computedlabel(label))
        return std::string(label) + " is computed by filmarchive on every run";
    if (listed(label, declarationlabels))
        return std::string(label) + " belongs in bagit.txt, not bag-info.txt";
    return {};
}

// Invisible characters are not checked here; parsebaginfofield adds that check after this one.
std::string valueproblem(std::string_view value)
{
    if (!isutf8(value))
        return "a value that is not UTF-8";
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return "a value with a line break";
    return {};
}

bool parsebaginfofield(std::string_view text, BagInfoElement& element, std::string& message)
{
    // The split is at the first "=", so "A=b=c" gives the label "A" and the value "b=c". "A="
    // gives an empty value, which is allowed.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        message = "not LABEL=VALUE";
        return false;
    }
    const std::string_view label = text.substr(0, equals), value = text.substr(equals + 1);
    message = labelproblem(label);
    if (message.empty())
        message = valueproblem(value);
    // A tab may appear in a value, never in a label.
    if (message.empty() && holdsinvisible(value, true))
        message = "a value with a control character or an invisible one";
    if (!message.empty())
        return false;
    element = {std::string(label), std::string(value)};
    return true;
}

bool parsebaginfofile(std::string_view text, BagInfo& info, std::string& message)
{
    // The whole text is checked before splitting into lines, so this message carries no line
    // number.
    if (!isutf8(text)) {
        message = "not UTF-8";
        return false;
    }
    // Fields collect here and are appended only on success. A failing file adds nothing, though
    // fields from earlier sources remain in `info`.
    BagInfo read;
    text = withoutbyteordermark(text);
    for (int number = 1; !text.empty(); ++number) {
        const std::string_view line = takeline(text);
        const std::string where = "line " + std::to_string(number) + ": ";
        // Empty lines are skipped but still counted, so messages give the file's own line numbers.
        if (line.empty())
            continue;
        // Unlike parsebaginfo, a continuation with no element before it is refused. Otherwise it
        // is joined the same way, blank kept.
        if (blank(line.front())) {
            if (read.empty()) {
                message = where + "a continued value with no label before it";
                return false;
            }
            read.back().value += "\n" + std::string(line);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            message = where + "not \"Label: value\"";
            return false;
        }
        const std::string_view label = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        // Every leading blank after the colon is stripped, not just one.
        while (!value.empty() && blank(value.front()))
            value.remove_prefix(1);
        if (const std::string problem = labelproblem(label); !problem.empty()) {
            message = where + problem;
            return false;
        }
        if (holdsinvisible(value, true)) {
            message = where + "a value with a control character or an invisible one";
            return false;
        }
        read.push_back({std::string(label), std::string(value)});
    }
    info.insert(info.end(), read.begin(), read.end());
    return true;
}

bool institutionfields(const std::vector<BagInfoSource>& sources, BagInfo& info,
                       std::string& message)
{
    // Sources are taken in command-line order. The first failure returns, and fields from earlier
    // sources stay in `info`.
    for (const BagInfoSource& source : sources) {
        if (!source.file) {
            BagInfoElement element;
            if (!parsebaginfofield(source.text, element, message)) {
                message = "--bag-info " + utf8text(source.text) + ": " + message;
                return false;
            }
            info.push_back(element);
            continue;
        }
        // Followed when it is a link (the user named it), never waited on.
        std::string text, problem;
        const BoundedRead read =
            readboundedfile(source.text, largestbaginfofile, text, problem, true);
        const std::string name = "--bag-info-file " + utf8text(source.text) + ": ";
        if (read == BoundedRead::Missing) {
            message = name + "cannot be read: no such file";
            return false;
        }
        if (read == BoundedRead::Refused) {
            // A "larger" problem is reworded to the limit itself: largestbaginfofile is 1 << 20 =
            // 1,048,576 bytes, 1 MiB.
            message = name + (problem.starts_with("larger") ? "larger than 1 MiB" : problem);
            return false;
        }
        if (!parsebaginfofile(text, info, message)) {
            message = name + message;
            return false;
        }
    }
    return true;
}

}  // namespace filmarchive
