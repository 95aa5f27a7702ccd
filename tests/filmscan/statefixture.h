// A fresh converter state for tests that call its operations in-process: the
// globals put back to their start, the run's input made from bytes, and the
// input a test opened closed again afterwards.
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
    closeinput(runinput);
    resetstate();
}

// Makes `bytes` the run's input (runinput), from a temporary file, at
// position 0.
template <typename Bytes> void setinput(const Bytes& bytes)
{
    runinput.stream = std::tmpfile();
    ASSERT_NE(runinput.stream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), runinput.stream);
    std::rewind(runinput.stream);
    runinput.position = 0;
}

// Each test starts and ends with a fresh state.
class ConverterTest : public testing::Test {
protected:
    void SetUp() override { resetstate(); }
    void TearDown() override { freshstate(); }
};
