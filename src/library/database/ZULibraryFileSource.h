#pragma once
// The library file as its reader receives it. Opened without waiting and only when it is a
// regular file: a named pipe or a device in its place would hold the reading, and the library
// with it, for as long as it pleases. Read in blocks that end as soon as a stop is asked, also
// inside a long run of comments. Comments and processing instructions are dropped before the
// parser sees them: the streaming reader keeps every one of a run until the next element, so
// a file of comments would otherwise take several times its size in memory.
//
// Thread: the one that reads; stop may be set from any.

#include "base/common/ZUString.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

class ZULibraryFileSource {
public:
    enum class Opened { Missing, NotAFile, Unreadable, Ok };

    ZULibraryFileSource() = default;
    ~ZULibraryFileSource();
    ZULibraryFileSource(const ZULibraryFileSource&) = delete;
    ZULibraryFileSource& operator=(const ZULibraryFileSource&) = delete;

    Opened open(const std::string& path, const std::atomic<bool>* stop);
    off_t size() const { return size_; }
    // Bytes of the file read so far.
    off_t consumed() const { return consumed_; }
    // The parser's input callback: fills buffer with up to len bytes of the file without its
    // comments; 0 at the end, -1 on a read error or once stop is set.
    static int read(void* source, char* buffer, int len);
    static int close(void*) { return 0; }

    // Drops the comments and processing instructions (but the XML declaration) of the text, which
    // may come in pieces of any size; appends what stays to out.
    void filter(const char* in, size_t n, std::string& out);

private:
    int fill(char* buffer, int len);
    bool holdOrDecide(char c, std::string& out);

    int fd_ = -1;
    off_t size_ = 0;
    off_t consumed_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
    std::string ready_;  // filtered bytes not yet handed to the parser
    size_t readyAt_ = 0;

    enum class State { Text, Markup, Tag, Comment, Cdata, Instruction, Dropped };
    State state_ = State::Text;
    std::string held_;  // the start of markup while it is not yet known what it opens
    char quote_ = 0;    // inside a tag: the quote of the attribute value being read
    int run_ = 0;       // how much of the end of the comment, section or instruction was seen
};
