// Table-driven option parsing. Long options are written with one or two
// hyphens, as "-name value" or "-name=value", and may be shortened to any
// unambiguous prefix; "--" ends the options. Parsed options leave the
// argument vector, the other arguments keep their order.
#include "internal.h"

#include <cstring>

namespace {

// Settings for one parse; with countspecified false, store leaves each entry's specified counter
// as it is.
struct ParseRules {
    bool shortallowed;
    bool allownegnum;
    optEntry* table;
    bool countspecified;
};

bool isdigit(char c) { return c >= '0' && c <= '9'; }

// Called only for a word starting with '-': "-5" and "-.5" count as numbers, "-x" and "-." do not.
bool looksnegativenumber(const char* argument)
{
    return isdigit(argument[1]) || (argument[1] == '.' && isdigit(argument[2]));
}

// Returns the entry whose long name starts with name[0..length); pm_error ends the run when there
// is no match, or when no name equals it exactly and two or more start with it.
const optEntry* findlong(const optEntry* table, const char* name, std::size_t length,
                         const char* argument)
{
    const optEntry* prefixmatch = nullptr;
    const optEntry* secondmatch = nullptr;
    for (const optEntry* entry = table; length > 0 && entry->type != OPT_END; ++entry) {
        if (!entry->longName || std::strncmp(entry->longName, name, length) != 0)
            continue;
        // An exact name wins even when longer names share it as a prefix: with "scale" and
        // "scalex" in the table, "-scale" finds "scale".
        if (entry->longName[length] == '\0')
            return entry;
        if (!prefixmatch)
            prefixmatch = entry;
        else if (!secondmatch)
            secondmatch = entry;
    }
    // Counts the hyphens too, so "--wid=5" is shown as "--wid".
    const int shown = static_cast<int>(name - argument + length);
    if (!prefixmatch)
        pm_error("unrecognized option '%.*s'", shown, argument);
    if (secondmatch)
        pm_error("option '%.*s' is ambiguous: it could be -%s or -%s", shown, argument,
                 prefixmatch->longName, secondmatch->longName);
    return prefixmatch;
}

const optEntry* findshort(const optEntry* table, char name)
{
    for (const optEntry* entry = table; entry->type != OPT_END; ++entry)
        if (entry->shortName != 0 && entry->shortName == name)
            return entry;
    pm_error("unrecognized option '-%c'", name);
}

// A null arg accepts the option without recording it; a string value is stored as a pointer into
// the argument words, not copied.
void store(const optEntry* entry, const char* value, bool countspecified)
{
    if (entry->type == OPT_FLAG) {
        if (entry->arg)
            *static_cast<int*>(entry->arg) = 1;
    } else if (entry->type == OPT_STRING) {
        if (entry->arg)
            *static_cast<const char**>(entry->arg) = value;
    } else {
        pm_error("option table entry with unknown type %d", entry->type);
    }
    if (countspecified && entry->specified)
        ++*entry->specified;
}

// Handles the option word argv[*index]; a value taken from the next word
// moves *index past it.
void parseoption(int argc, char* argv[], int* index, const ParseRules& rules)
{
    const char* argument = argv[*index];
    const bool doublehyphen = argument[1] == '-';
    // Single-hyphen words are then read only as clusters of letters: "-width" means -w -i -d -t
    // -h.
    if (rules.shortallowed && !doublehyphen) {
        for (const char* letter = argument + 1; *letter; ++letter) {
            const optEntry* entry = findshort(rules.table, *letter);
            if (entry->type != OPT_STRING) {
                store(entry, nullptr, rules.countspecified);
                continue;
            }
            // The first string-type letter takes the rest of the word ("-ofile") or else the next
            // word ("-o file"), and that ends the word.
            if (letter[1] != '\0')
                store(entry, letter + 1, rules.countspecified);
            else if (*index + 1 < argc)
                store(entry, argv[++*index], rules.countspecified);
            else
                pm_error("option '-%c' needs a value", *letter);
            return;
        }
        return;
    }
    const char* name = argument + (doublehyphen ? 2 : 1);
    // "-width=5" gives name "width", length 5 and value "5"; "-name=" gives an empty value, which
    // is accepted.
    const std::size_t length = std::strcspn(name, "=");
    const char* value = name[length] == '=' ? name + length + 1 : nullptr;
    const optEntry* entry = findlong(rules.table, name, length, argument);
    if (entry->type == OPT_FLAG) {
        if (value)
            pm_error("option '-%s' takes no value", entry->longName);
        store(entry, nullptr, rules.countspecified);
        return;
    }
    if (!value) {
        if (*index + 1 >= argc)
            pm_error("option '-%s' needs a value", entry->longName);
        value = argv[++*index];
    }
    store(entry, value, rules.countspecified);
}

void parseoptions(int* argcP, char* argv[], const ParseRules& rules)
{
    const int argc = *argcP;
    if (argc < 1)
        return;
    // Kept words are copied to the front; kept never passes index, so no unread word is
    // overwritten. From {prog, -v, in.pgm, -o, out}, with -o taking a value, argv becomes {prog,
    // in.pgm} and *argcP 2.
    int kept = 1;
    int index = 1;
    for (; index < argc; ++index) {
        char* argument = argv[index];
        // "--" is dropped, and every word after it is kept as is, even one starting with '-'.
        if (std::strcmp(argument, "--") == 0) {
            ++index;
            break;
        }
        // A lone "-" is an argument, not an option.
        const bool isoption = argument[0] == '-' && argument[1] != '\0' &&
                              !(rules.allownegnum && looksnegativenumber(argument));
        if (isoption)
            parseoption(argc, argv, &index, rules);
        else
            argv[kept++] = argument;
    }
    while (index < argc)
        argv[kept++] = argv[index++];
    // kept is at most argc, so this stays inside the vector and keeps it null-terminated.
    argv[kept] = nullptr;
    *argcP = kept;
}

}  // namespace

void optParseOptions2(int* argcP, char* argv[], optStruct2 opt, unsigned long)
{
    parseoptions(argcP, argv, {opt.short_allowed != 0, opt.allowNegNum != 0, opt.opt_table, false});
}

// The only form that counts occurrences in each entry's specified field.
void optParseOptions3(int* argcP, char* argv[], optStruct3 opt, unsigned int, unsigned long)
{
    parseoptions(argcP, argv, {opt.short_allowed != 0, opt.allowNegNum != 0, opt.opt_table, true});
}
