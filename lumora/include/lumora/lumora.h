/* lumora: the image library shared by every program of the suite.
   Reading and writing of PBM, PGM, PPM and PAM images, row allocation,
   messages and error exits, option and colour parsing.

   The interface is plain C: this header compiles as C11 and as C++, and
   every call has C linkage, so that programs in either language link the
   same library. */
#ifndef LUMORA_LUMORA_H
#define LUMORA_LUMORA_H

#ifdef __cplusplus
#include <cstdint>
#include <cstdio>
#else
#include <stdint.h>
#include <stdio.h>
#endif

/* Only the calls declared here leave the shared library. */
#if defined(__GNUC__)
#define LUMORA_API __attribute__((visibility("default")))
#define LUMORA_NORETURN __attribute__((noreturn))
#define LUMORA_PRINTF(formatindex, firstindex)                                                     \
    __attribute__((__format__(__printf__, formatindex, firstindex)))
#else
#define LUMORA_API
#define LUMORA_NORETURN
#define LUMORA_PRINTF(formatindex, firstindex)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- rows

// A bit row holds one byte per pixel: 1 black, 0 white.
typedef unsigned char bit;

// A gray row holds one 32-bit sample per pixel.
typedef uint32_t gray;
typedef uint32_t pixval;

// A pixel row holds three 32-bit samples per pixel: red, green, blue.
typedef struct pixel {
    pixval r, g, b;
} pixel;

// A tuple row holds, per column, a pointer to `depth` 32-bit samples.
typedef uint32_t sample;
typedef sample* tuple;

// ------------------------------------------------------------- formats
// Format codes are 'P' * 256 + the digit of the magic number.

#ifdef __cplusplus
constexpr bit PBM_WHITE = 0;
constexpr bit PBM_BLACK = 1;
constexpr gray PNM_OVERALLMAXVAL = 65535;
constexpr int PBM_FORMAT = 0x5031;   // P1, plain bitmap
constexpr int PGM_FORMAT = 0x5032;   // P2, plain graymap
constexpr int PPM_FORMAT = 0x5033;   // P3, plain pixmap
constexpr int RPBM_FORMAT = 0x5034;  // P4, raw bitmap
constexpr int RPGM_FORMAT = 0x5035;  // P5, raw graymap
constexpr int RPPM_FORMAT = 0x5036;  // P6, raw pixmap
constexpr int PAM_FORMAT = 0x5037;   // P7, arbitrary map
#else
#define PBM_WHITE ((bit)0)
#define PBM_BLACK ((bit)1)
#define PNM_OVERALLMAXVAL ((gray)65535)
#define PBM_FORMAT 0x5031
#define PGM_FORMAT 0x5032
#define PPM_FORMAT 0x5033
#define RPBM_FORMAT 0x5034
#define RPGM_FORMAT 0x5035
#define RPPM_FORMAT 0x5036
#define PAM_FORMAT 0x5037
#endif

// The family of a format code: PBM_FORMAT, PGM_FORMAT, PPM_FORMAT or
// PAM_FORMAT for both the plain and the raw variant; 0 for anything else.
LUMORA_API int pnm_formattype(int format);

// ------------------------------------------------------------ start-up

// Each program hands its argument count and vector to the start-up call of
// its family first. The program name used in messages is the base name of
// the first argument.
LUMORA_API void pm_init(int* argcP, char* argv[]);
LUMORA_API void pbm_init(int* argcP, char* argv[]);
LUMORA_API void pgm_init(int* argcP, char* argv[]);
LUMORA_API void ppm_init(int* argcP, char* argv[]);
LUMORA_API void pnm_init(int* argcP, char* argv[]);

// The program name recorded by the start-up call ("lumora" before it).
LUMORA_API const char* pm_progname(void);

// ----------------------------------------------------- messages, exits

// "name: text\n" on standard error.
LUMORA_API void pm_message(const char* format, ...) LUMORA_PRINTF(1, 2);
// "name: text\n" on standard error, then the run ends with status 1.
LUMORA_NORETURN LUMORA_API void pm_error(const char* format, ...) LUMORA_PRINTF(1, 2);
// "usage: name synopsis\n" on standard error, then the run ends with status 1.
LUMORA_NORETURN LUMORA_API void pm_usage(const char* synopsis);

// The way the run ends after pm_error and pm_usage. By default the process
// exits with the given status; a test or a fuzzer may install a hook that
// throws instead. The hook must not return.
typedef void (*pm_exithook)(int status);
LUMORA_API void pm_setexithook(pm_exithook hook);
LUMORA_NORETURN LUMORA_API void pm_exit(int status);

// Non-zero when `argument` is `keyword` or an abbreviation of it at least
// `minlength` characters long.
LUMORA_API int pm_keymatch(const char* argument, const char* keyword, int minlength);

// ---------------------------------------------------------------- files

// Opens a file for binary reading; "-" is standard input. A file that cannot
// be opened ends the run with a message naming it and the system's reason.
LUMORA_API FILE* pm_openr(const char* name);
// Opens a file for binary writing; "-" is standard output.
LUMORA_API FILE* pm_openw(const char* name);
// Flushes and closes the stream (standard streams too). A failed flush or
// close ends the run with a message and failure status.
LUMORA_API void pm_close(FILE* stream);

// 16-bit reads and writes; each returns 0 on success and -1 at end of file
// or on error.
LUMORA_API int pm_readbigshort(FILE* stream, short* value);
LUMORA_API int pm_writebigshort(FILE* stream, short value);
LUMORA_API int pm_writelittleshort(FILE* stream, short value);

// -------------------------------------------------------------- memory

// A row of `count` elements of `size` bytes; sizes are overflow-checked and
// a failed allocation ends the run with a message.
LUMORA_API void* pm_allocrow(int count, int size);
LUMORA_API void pm_freerow(void* row);
// An array of `rows` rows, as returned by pbm_readpbm and ppm_readppm.
LUMORA_API void** pm_allocarray(int cols, int rows, int size);
LUMORA_API void pm_freearray(void* array, int rows);
// Frees every row and array allocated through the library (pm_allocrow,
// pm_allocarray, pnm_allocpamrow, pbm_readpbm, ppm_readppm) and not freed
// yet. For a host that runs a program several times in one process, such as
// a test or a fuzzer, after a run that the library ended early; pointers to
// those rows must not be used afterwards.
LUMORA_API void pm_releaserows(void);

// ----------------------------------------------------------------- PBM

LUMORA_API void pbm_readpbminit(FILE* stream, int* cols, int* rows, int* format);
LUMORA_API void pbm_readpbmrow(FILE* stream, bit* row, int cols, int format);
LUMORA_API bit** pbm_readpbm(FILE* stream, int* cols, int* rows);
LUMORA_API void pbm_writepbminit(FILE* stream, int cols, int rows, int forceplain);
LUMORA_API void pbm_writepbmrow(FILE* stream, const bit* row, int cols, int forceplain);
// Packs a bit row (any non-zero pixel black) eight pixels to a byte, the
// first pixel in the high bit, as in a raw PBM row: (cols + 7) / 8 bytes,
// the last byte padded with zero bits.
LUMORA_API void pbm_packrow(const bit* row, int cols, unsigned char* packed);

// ----------------------------------------------------------------- PGM
// The PGM readers accept PBM too (white = maxval 1 sample 1, black = 0).

LUMORA_API void pgm_readpgminit(FILE* stream, int* cols, int* rows, gray* maxval, int* format);
LUMORA_API void pgm_readpgmrow(FILE* stream, gray* row, int cols, gray maxval, int format);
LUMORA_API void pgm_writepgminit(FILE* stream, int cols, int rows, gray maxval, int forceplain);
LUMORA_API void pgm_writepgmrow(FILE* stream, const gray* row, int cols, gray maxval,
                                int forceplain);

// ----------------------------------------------------------------- PPM
// The PPM readers accept PBM and PGM too, promoted to grey pixels.

LUMORA_API void ppm_readppminit(FILE* stream, int* cols, int* rows, pixval* maxval, int* format);
LUMORA_API void ppm_readppmrow(FILE* stream, pixel* row, int cols, pixval maxval, int format);
LUMORA_API pixel** ppm_readppm(FILE* stream, int* cols, int* rows, pixval* maxval);
LUMORA_API void ppm_writeppminit(FILE* stream, int cols, int rows, pixval maxval, int forceplain);
LUMORA_API void ppm_writeppmrow(FILE* stream, const pixel* row, int cols, pixval maxval,
                                int forceplain);

// "#rgb", "#rrggbb", "#rrrgggbbb", "#rrrrggggbbbb", "rgb:r/g/b", "rgbi:r/g/b"
// and the standard colour names, scaled to maxval. Anything else ends the run.
LUMORA_API pixel ppm_parsecolor(const char* text, pixval maxval);

// ----------------------------------------------------------------- PAM

typedef struct pam {
    int size;         // bytes of this record the caller knows of
    int len;          // bytes of this record the library filled
    FILE* file;       // the stream
    int format;       // format code
    int plainformat;  // non-zero: the plain variant (reading only)
    int height;
    int width;
    int depth;
    sample maxval;
    int bytes_per_sample;  // 1 or 2, as in the raw forms
    char tuple_type[256];  // zero-terminated
} pam;

// Reads the header of any of P1 to P7. A PBM gives depth 1, maxval 1,
// tuple type "BLACKANDWHITE" (sample 0 black, 1 white); PGM "GRAYSCALE"
// with depth 1; PPM "RGB" with depth 3.
LUMORA_API void pnm_readpaminit(FILE* stream, struct pam* pamP, int size);
// Writes the header for the record's format code (raw forms for PBM, PGM,
// PPM; "P7" with WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE and ENDHDR for PAM).
LUMORA_API void pnm_writepaminit(struct pam* pamP);
// A tuple row for the record's width and depth, freed with pm_freerow.
LUMORA_API tuple* pnm_allocpamrow(const struct pam* pamP);
LUMORA_API void pnm_readpamrow(const struct pam* pamP, tuple* row);
// Writes a row; for a PBM-format record, samples 0 become black bits.
LUMORA_API void pnm_writepamrow(const struct pam* pamP, const tuple* row);

// ---------------------------------------------------------- fast paths

// Every fast path of the library and of the programs (the vector kernels, the
// decoder's several-code lookup) asks here whether it may run, so that one
// switch turns them all back into their plain loops. By default the processor
// decides; the environment variable LUMORA_PORTABLE, set to anything but ""
// or "0", forces the plain loops everywhere. The levels: plain loops only;
// also the vectors every processor of the build has (SSE2 on x86-64) and the
// shortcuts that take several samples or codes at once; also the wider
// vectors (AVX2) where the processor has them.
#define PM_PATHS_PORTABLE 0
#define PM_PATHS_BASELINE 1
#define PM_PATHS_WIDE 2

// The level in force: PM_PATHS_PORTABLE, PM_PATHS_BASELINE or PM_PATHS_WIDE.
LUMORA_API int pm_fastpaths(void);
// Sets the level for the rest of the run (at most what the processor has);
// a negative level goes back to what the processor and the environment say.
// Returns the level in force before. Tests and benchmarks compare the paths
// through it.
LUMORA_API int pm_setfastpaths(int level);

// ------------------------------------------------------ option parsing

enum optArgType { OPT_END = 0, OPT_FLAG = 1, OPT_STRING = 2 };

typedef struct optEntry {
    char shortName;  // 0: none
    const char* longName;
    int type;                 // optArgType
    void* arg;                // OPT_FLAG: int*, set to 1; OPT_STRING: const char**
    unsigned int* specified;  // optParseOptions3 only; counts occurrences; may be null
    unsigned int flags;       // 0
} optEntry;

typedef struct optStruct2 {
    unsigned char short_allowed;  // 0: single-hyphen words are long options
    unsigned char allowNegNum;    // 0
    optEntry* opt_table;          // ends with an OPT_END entry
} optStruct2;

typedef struct optStruct3 {
    unsigned char short_allowed;
    unsigned char allowNegNum;
    optEntry* opt_table;
} optStruct3;

// Options written with one or two hyphens, as "-name value" or "-name=value",
// any unambiguous prefix; "--" ends the options. Parsed options are removed
// from the vector. An unknown or ambiguous option ends the run.
LUMORA_API void optParseOptions2(int* argcP, char* argv[], optStruct2 opt, unsigned long flags);
LUMORA_API void optParseOptions3(int* argcP, char* argv[], optStruct3 opt, unsigned int structsize,
                                 unsigned long flags);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // LUMORA_LUMORA_H
