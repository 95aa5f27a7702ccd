// Checking the institution's bag-info fields where they enter.
#include "institution.h"

#include "text.h"

#include <fstream>
#include <iterator>

namespace filmarchive {

namespace {

const char* const computedlabels[] = {"bagging-date", "payload-oxum",
                                      "bag-size",     "bag-software-agent",
                                      "disc-label",   "disc-file-list-sha256"};

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool computedlabel(std::string_view label)
{
    for (const char* computed : computedlabels)
        if (asciilower(label) == computed)
            return true;
    return false;
}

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
    if (computedlabel(label))
        return std::string(label) + " is computed by filmarchive on every run";
    return {};
}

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
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        message = "not LABEL=VALUE";
        return false;
    }
    const std::string_view label = text.substr(0, equals), value = text.substr(equals + 1);
    message = labelproblem(label);
    if (message.empty())
        message = valueproblem(value);
    if (!message.empty())
        return false;
    element = {std::string(label), std::string(value)};
    return true;
}

bool parsebaginfofile(std::string_view text, BagInfo& info, std::string& message)
{
    if (!isutf8(text)) {
        message = "not UTF-8";
        return false;
    }
    BagInfo read;
    for (int number = 1; !text.empty(); ++number) {
        const std::string_view line = takeline(text);
        const std::string where = "line " + std::to_string(number) + ": ";
        if (line.find('\r') != std::string_view::npos) {
            message = where + "a carriage return inside the line";
            return false;
        }
        if (line.empty())
            continue;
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
        while (!value.empty() && blank(value.front()))
            value.remove_prefix(1);
        if (const std::string problem = labelproblem(label); !problem.empty()) {
            message = where + problem;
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
        std::ifstream in(source.text, std::ios::binary);
        std::string text;
        if (in) {
            text.resize(largestbaginfofile + 1);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        }
        const std::string name = "--bag-info-file " + utf8text(source.text) + ": ";
        if (!in && !in.eof()) {
            message = name + "cannot be read";
            return false;
        }
        if (text.size() > largestbaginfofile) {
            message = name + "larger than 1 MiB";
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
