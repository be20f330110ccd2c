/*
 * Feeds an XML parser from a file through a filter that works one byte at a time. After open() has
 * returned Ok, the parser calls read(); its fill() reads a block, runs it through filter() into
 * ready_ and hands that out in pieces no larger than the parser asked for. What the filter knows
 * (state_, held_, quote_, run_) lives in the object, so markup may begin in one block and end in
 * another.
 */
#include "library/database/ZULibraryFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t kBlockBytes = 64 * 1024;
constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCdataStart = "<![CDATA[";
constexpr std::string_view kDeclarationStart = "<?xml";

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

}  // namespace

ZULibraryFileSource::~ZULibraryFileSource() {
    if (fd_ >= 0) ::close(fd_);
}

ZULibraryFileSource::Opened ZULibraryFileSource::open(const std::string& path, const std::atomic<bool>* stop) {
    stop_ = stop;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return errno == ENOENT ? Opened::Missing : Opened::Unreadable;
    // Not even opened: opening some devices already acts.
    if (!S_ISREG(info.st_mode)) return Opened::NotAFile;
    // If a pipe took the path's place since stat(), O_NONBLOCK lets the open return without
    // waiting for a writer, and the check below then refuses it. O_NOCTTY keeps a terminal from
    // becoming the program's controlling one.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return errno == ENOENT ? Opened::Missing : Opened::Unreadable;
    // Replaced between the look and the open.
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        return Opened::NotAFile;
    }
    size_ = info.st_size;
    return Opened::Ok;
}

int ZULibraryFileSource::read(void* source, char* buffer, int len) {
    return static_cast<ZULibraryFileSource*>(source)->fill(buffer, len);
}

int ZULibraryFileSource::fill(char* buffer, int len) {
    if (len <= 0) return 0;
    char block[kBlockBytes];
    // A block that is all comment leaves ready_ empty, and returning 0 for it would tell the
    // parser that the file had ended. So blocks are read until one yields bytes, with a look at
    // the stop before each.
    while (readyAt_ == ready_.size()) {
        if (stop_ && stop_->load(std::memory_order_relaxed)) return -1;
        ready_.clear();
        readyAt_ = 0;
        const ssize_t got = ::read(fd_, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) {
            // Markup cut off by the end stays, for the parser to find the damage.
            ready_.swap(held_);
            held_.clear();
            if (ready_.empty()) return 0;
            break;
        }
        consumed_ += got;
        filter(block, static_cast<size_t>(got), ready_);
    }
    const size_t n = std::min(static_cast<size_t>(len), ready_.size() - readyAt_);
    std::memcpy(buffer, ready_.data() + readyAt_, n);
    readyAt_ += n;
    return static_cast<int>(n);
}

// After "<": holds the markup's first characters until they tell what it opens. True while it
// still holds.
bool ZULibraryFileSource::holdOrDecide(char c, std::string& out) {
    // Example "<!-x": "<!-" may still open a comment and is held; the "x" rules that out, so "<"
    // goes out by hand and "!-x" passes through the Tag state.
    held_.push_back(c);
    if (held_ == kCommentStart) {
        held_.clear();
        state_ = State::Comment;
        // The opening's own dashes do not count towards the end: after "<!-->" the comment is
        // still open.
        run_ = 0;
        return false;
    }
    if (held_ == kCdataStart) {
        out += held_;
        held_.clear();
        state_ = State::Cdata;
        run_ = 0;
        return false;
    }
    // A full "<?xml" is held for one more character: a space makes it the declaration, the "-" of
    // "<?xml-stylesheet" an instruction to drop.
    if (startsWith(kCommentStart, held_) || startsWith(kCdataStart, held_) ||
        (held_.size() <= kDeclarationStart.size() && startsWith(kDeclarationStart, held_)))
        return true;
    std::string held;
    held.swap(held_);
    if (held.size() == kDeclarationStart.size() + 1 && startsWith(held, kDeclarationStart) &&
        std::isspace(static_cast<unsigned char>(c))) {
        out += '<';
        state_ = State::Instruction;
    } else if (held[1] == '?') {
        state_ = State::Dropped;
    } else {
        out += '<';
        state_ = State::Tag;
        quote_ = 0;
    }
    run_ = 0;
    // What was held after its "<" (and a dropped instruction's "?") goes through the state it
    // turned out to open.
    const size_t from = state_ == State::Dropped ? 2 : 1;
    // Skipping the "?" matters for "<?>": it would set run_ to 1, and the ">" would end the
    // instruction at once.
    filter(held.data() + from, held.size() - from, out);
    return false;
}

void ZULibraryFileSource::filter(const char* in, size_t n, std::string& out) {
    for (size_t i = 0; i < n; i++) {
        const char c = in[i];
        switch (state_) {
            case State::Text:
                if (c == '<') {
                    held_.assign(1, c);
                    state_ = State::Markup;
                } else {
                    out.push_back(c);
                }
                break;
            case State::Markup:
                holdOrDecide(c, out);
                break;
            case State::Tag:
                out.push_back(c);
                // A ">" inside a quoted value, as in t="x > y", does not end the tag.
                if (quote_) {
                    if (c == quote_) quote_ = 0;
                } else if (c == '"' || c == '\'') {
                    quote_ = c;
                } else if (c == '>') {
                    state_ = State::Text;
                }
                break;
            case State::Comment:
                if (c == '-') {
                    run_++;
                } else {
                    // "--->" ends a comment too, since run_ may exceed 2; "- ->" does not, since
                    // the space sets run_ back to 0.
                    if (c == '>' && run_ >= 2) state_ = State::Text;
                    run_ = 0;
                }
                break;
            case State::Cdata:
                out.push_back(c);
                if (c == ']') {
                    run_++;
                } else {
                    if (c == '>' && run_ >= 2) state_ = State::Text;
                    run_ = 0;
                }
                break;
            case State::Instruction:
            case State::Dropped:
                if (state_ == State::Instruction) out.push_back(c);
                if (c == '>' && run_ == 1) state_ = State::Text;
                run_ = c == '?' ? 1 : 0;
                break;
        }
    }
}
