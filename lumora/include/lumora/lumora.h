// lumora: the image library shared by every program of the suite.
// Reading and writing of PBM, PGM, PPM and PAM images, row allocation,
// messages and error exits, option and colour parsing.
#pragma once

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------- rows

// A bit row holds one byte per pixel: 1 black, 0 white.
using bit = unsigned char;
constexpr bit PBM_WHITE = 0;
constexpr bit PBM_BLACK = 1;

// A gray row holds one 32-bit sample per pixel.
using gray = std::uint32_t;
using pixval = std::uint32_t;

// A pixel row holds three 32-bit samples per pixel: red, green, blue.
struct pixel {
    pixval r, g, b;
};

// A tuple row holds, per column, a pointer to `depth` 32-bit samples.
using sample = std::uint32_t;
using tuple = sample*;

constexpr gray PNM_OVERALLMAXVAL = 65535;

// ------------------------------------------------------------- formats

// Format codes are 'P' * 256 + the digit of the magic number.
constexpr int PBM_FORMAT = 0x5031;   // P1, plain bitmap
constexpr int PGM_FORMAT = 0x5032;   // P2, plain graymap
constexpr int PPM_FORMAT = 0x5033;   // P3, plain pixmap
constexpr int RPBM_FORMAT = 0x5034;  // P4, raw bitmap
constexpr int RPGM_FORMAT = 0x5035;  // P5, raw graymap
constexpr int RPPM_FORMAT = 0x5036;  // P6, raw pixmap
constexpr int PAM_FORMAT = 0x5037;   // P7, arbitrary map

// The family of a format code: PBM_FORMAT, PGM_FORMAT, PPM_FORMAT or
// PAM_FORMAT for both the plain and the raw variant; 0 for anything else.
int pnm_formattype(int format);

// ------------------------------------------------------------ start-up

// Each program hands its argument count and vector to the start-up call of
// its family first. The program name used in messages is the base name of
// the first argument.
void pm_init(int* argcP, char* argv[]);
void pbm_init(int* argcP, char* argv[]);
void pgm_init(int* argcP, char* argv[]);
void ppm_init(int* argcP, char* argv[]);
void pnm_init(int* argcP, char* argv[]);

// The program name recorded by the start-up call ("lumora" before it).
const char* pm_progname();

// ----------------------------------------------------- messages, exits

// "name: text\n" on standard error.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "name: text\n" on standard error, then the run ends with status 1.
[[noreturn]] void pm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "usage: name synopsis\n" on standard error, then the run ends with status 1.
[[noreturn]] void pm_usage(const char* synopsis);

// The way the run ends after pm_error and pm_usage. By default the process
// exits with the given status; a test or a fuzzer may install a hook that
// throws instead. The hook must not return.
using pm_exithook = void (*)(int status);
void pm_setexithook(pm_exithook hook);
[[noreturn]] void pm_exit(int status);

// Non-zero when `argument` is `keyword` or an abbreviation of it at least
// `minlength` characters long.
int pm_keymatch(const char* argument, const char* keyword, int minlength);

// ---------------------------------------------------------------- files

// Opens a file for binary reading; "-" is standard input. A file that cannot
// be opened ends the run with a message naming it and the system's reason.
std::FILE* pm_openr(const char* name);
// Opens a file for binary writing; "-" is standard output.
std::FILE* pm_openw(const char* name);
// Flushes and closes the stream (standard streams too). A failed flush or
// close ends the run with a message and failure status.
void pm_close(std::FILE* stream);

// 16-bit reads and writes; each returns 0 on success and -1 at end of file
// or on error.
int pm_readbigshort(std::FILE* stream, short* value);
int pm_writebigshort(std::FILE* stream, short value);
int pm_writelittleshort(std::FILE* stream, short value);

// -------------------------------------------------------------- memory

// A row of `count` elements of `size` bytes; sizes are overflow-checked and
// a failed allocation ends the run with a message.
void* pm_allocrow(int count, int size);
void pm_freerow(void* row);
// An array of `rows` rows, as returned by pbm_readpbm and ppm_readppm.
void** pm_allocarray(int cols, int rows, int size);
void pm_freearray(void* array, int rows);
// Frees every row and array allocated through the library (pm_allocrow,
// pm_allocarray, pnm_allocpamrow, pbm_readpbm, ppm_readppm) and not freed
// yet. For a host that runs a program several times in one process, such as
// a test or a fuzzer, after a run that the library ended early; pointers to
// those rows must not be used afterwards.
void pm_releaserows(void);

// ----------------------------------------------------------------- PBM

void pbm_readpbminit(std::FILE* stream, int* cols, int* rows, int* format);
void pbm_readpbmrow(std::FILE* stream, bit* row, int cols, int format);
bit** pbm_readpbm(std::FILE* stream, int* cols, int* rows);
void pbm_writepbminit(std::FILE* stream, int cols, int rows, int forceplain);
void pbm_writepbmrow(std::FILE* stream, const bit* row, int cols, int forceplain);
// Packs a bit row (any non-zero pixel black) eight pixels to a byte, the
// first pixel in the high bit, as in a raw PBM row: (cols + 7) / 8 bytes,
// the last byte padded with zero bits.
void pbm_packrow(const bit* row, int cols, unsigned char* packed);

// ----------------------------------------------------------------- PGM
// The PGM readers accept PBM too (white = maxval 1 sample 1, black = 0).

void pgm_readpgminit(std::FILE* stream, int* cols, int* rows, gray* maxval, int* format);
void pgm_readpgmrow(std::FILE* stream, gray* row, int cols, gray maxval, int format);
void pgm_writepgminit(std::FILE* stream, int cols, int rows, gray maxval, int forceplain);
void pgm_writepgmrow(std::FILE* stream, const gray* row, int cols, gray maxval, int forceplain);

// ----------------------------------------------------------------- PPM
// The PPM readers accept PBM and PGM too, promoted to grey pixels.

void ppm_readppminit(std::FILE* stream, int* cols, int* rows, pixval* maxval, int* format);
void ppm_readppmrow(std::FILE* stream, pixel* row, int cols, pixval maxval, int format);
pixel** ppm_readppm(std::FILE* stream, int* cols, int* rows, pixval* maxval);
void ppm_writeppminit(std::FILE* stream, int cols, int rows, pixval maxval, int forceplain);
void ppm_writeppmrow(std::FILE* stream, const pixel* row, int cols, pixval maxval, int forceplain);

// "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb", "rgb:r/g/b", "rgbi:r/g/b"
// and the standard colour names, scaled to maxval. Anything else ends the run.
pixel ppm_parsecolor(const char* text, pixval maxval);

// ----------------------------------------------------------------- PAM

struct pam {
    int size;               // bytes of this record the caller knows of
    int len;                // bytes of this record the library filled
    std::FILE* file;        // the stream
    int format;             // format code
    int plainformat;        // non-zero: the plain variant (reading only)
    int height;
    int width;
    int depth;
    sample maxval;
    int bytes_per_sample;   // 1 or 2, as in the raw forms
    char tuple_type[256];   // zero-terminated
};

// Reads the header of any of P1 to P7. A PBM gives depth 1, maxval 1,
// tuple type "BLACKANDWHITE" (sample 0 black, 1 white); PGM "GRAYSCALE"
// with depth 1; PPM "RGB" with depth 3.
void pnm_readpaminit(std::FILE* stream, struct pam* pamP, int size);
// Writes the header for the record's format code (raw forms for PBM, PGM,
// PPM; "P7" with WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE and ENDHDR for PAM).
void pnm_writepaminit(struct pam* pamP);
// A tuple row for the record's width and depth, freed with pm_freerow.
tuple* pnm_allocpamrow(const struct pam* pamP);
void pnm_readpamrow(const struct pam* pamP, tuple* row);
// Writes a row; for a PBM-format record, samples 0 become black bits.
void pnm_writepamrow(const struct pam* pamP, const tuple* row);

// ------------------------------------------------------ option parsing

enum optArgType { OPT_END = 0, OPT_FLAG = 1, OPT_STRING = 2 };

struct optEntry {
    char shortName;         // 0: none
    const char* longName;
    int type;               // optArgType
    void* arg;              // OPT_FLAG: int*, set to 1; OPT_STRING: const char**
    unsigned int* specified;  // optParseOptions3 only; counts occurrences; may be null
    unsigned int flags;     // 0
};

struct optStruct2 {
    unsigned char short_allowed;  // 0: single-hyphen words are long options
    unsigned char allowNegNum;    // 0
    optEntry* opt_table;          // ends with an OPT_END entry
};

struct optStruct3 {
    unsigned char short_allowed;
    unsigned char allowNegNum;
    optEntry* opt_table;
};

// Options written with one or two hyphens, as "-name value" or "-name=value",
// any unambiguous prefix; "--" ends the options. Parsed options are removed
// from the vector. An unknown or ambiguous option ends the run.
void optParseOptions2(int* argcP, char* argv[], optStruct2 opt, unsigned long flags);
void optParseOptions3(int* argcP, char* argv[], optStruct3 opt, unsigned int optStructSize,
                      unsigned long flags);
