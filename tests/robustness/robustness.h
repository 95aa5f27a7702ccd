// Helpers of the hostile-input tests: running a program with its standard
// output sent somewhere else, and the one check they all share, that a run
// refused its input the way a program should: a message, a failure status,
// no crash and no sanitizer report.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs the program with standard output redirected to `output` (for
// example /dev/full) through the shell.
inline RunResult runwithoutput(std::vector<std::string> argv, const std::string& output,
                               const std::string& input = {})
{
    if (argv[0].find('/') == std::string::npos)
        argv[0] = programpath(argv[0]);
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >" + output};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return runprogram(shell, input);
}

// Text that only a memory or undefined-behaviour error prints.
inline bool sanitizerreport(const std::string& err)
{
    return err.find("AddressSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos;
}

// The run ended by itself with a failure status and said why.
inline ::testing::AssertionResult refused(const RunResult& run)
{
    if (sanitizerreport(run.err))
        return ::testing::AssertionFailure() << "sanitizer report:\n" << run.err;
    if (run.status == 0)
        return ::testing::AssertionFailure() << "status 0; stderr: " << run.err;
    if (run.status >= 128)
        return ::testing::AssertionFailure()
               << "killed by signal " << run.status - 128 << "; stderr: " << run.err;
    if (run.err.empty())
        return ::testing::AssertionFailure() << "status " << run.status << " without a message";
    return ::testing::AssertionSuccess();
}

// The run succeeded cleanly.
inline ::testing::AssertionResult succeeded(const RunResult& run)
{
    if (run.status != 0 || sanitizerreport(run.err))
        return ::testing::AssertionFailure() << "status " << run.status << "; stderr: " << run.err;
    return ::testing::AssertionSuccess();
}

// The small valid inputs handed to every program: a PBM, a YBM face, a PGM,
// a colour map and a PAM, written into one directory.
inline void writesmallinputs(const std::string& dir)
{
    writefile(dir + "/bits.pbm", std::string("P4\n20 3\n", 8) + std::string(9, '\x5a'));
    writefile(dir + "/face.ybm", std::string("!!\x00\x14\x00\x02", 6) + std::string(8, '\x33'));
    writefile(dir + "/gray.pgm", "P2\n3 1\n255\n0 128 255\n");
    writefile(dir + "/map.ppm", "P3\n2 1\n255\n255 0 0 0 0 255\n");
    writefile(dir + "/planes.pam",
              "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x02");
}
