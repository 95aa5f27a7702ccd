// A fresh converter state for tests that call its operations in-process: the
// globals put back to their start, an input made from bytes, and the input a
// test opened closed again afterwards.
#pragma once

#include "input.h"
#include "state.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cstdio>

// Closes the input a test opened (not standard input) and puts every global
// back to its state at program start.
inline void freshstate()
{
    closeinput();
    resetstate();
}

// Makes `bytes` the converter's input, from a temporary file, at position 0.
template <typename Bytes> void setinput(const Bytes& bytes)
{
    inputstream = std::tmpfile();
    ASSERT_NE(inputstream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), inputstream);
    std::rewind(inputstream);
    fileposition = 0;
}

// Each test starts and ends with a fresh state.
class ConverterTest : public testing::Test {
protected:
    void SetUp() override { resetstate(); }
    void TearDown() override { freshstate(); }
};
