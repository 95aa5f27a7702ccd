// A file descriptor closed when it goes out of scope.
#pragma once

#include <unistd.h>

namespace filmarchive {

struct Descriptor {
    int fd = -1;  // -1: none
    explicit Descriptor(int value) : fd(value) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace filmarchive
