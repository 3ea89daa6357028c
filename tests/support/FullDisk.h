#pragma once

#include <csignal>
#include <sys/resource.h>

// A full disk for the life of the object: every write that would take a file
// past `bytes` fails (EFBIG), whatever the file system. It holds for the whole
// process, so the code under test should be the only writer meanwhile.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 0)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN); // fail the write, do not kill
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};
