#pragma once
// The files some threads are reading now, so that a close that waits for those threads can name
// what it waits for: a read of a drive that stopped answering (a network share whose server is
// gone) returns only when the drive answers. Any thread.

#include <mutex>
#include <string>
#include <vector>

class ZUFilesInHand {
public:
    // The file is in hand while the hold lives; holds of one file may overlap.
    class Hold {
    public:
        Hold(ZUFilesInHand& files, std::string path);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        ZUFilesInHand& files_;
        std::string path_;
    };

    // Each file once, in the order it was first taken.
    std::vector<std::string> list() const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> held_;  // one entry per hold
};
