#pragma once
// The tests' card on a clock of its own (ClockedCapturePcm.cpp) says where the machine held the
// program's audio threads off: its playback ran dry, its capture overran with its buffer full, or a
// read or write came later than it allows after its pointer moved. Those are the only witnesses on
// which a line-input test tries a failed run again: the input loses or bends then whatever the
// program does.

#include <string>

namespace dravik::test {

// The card's lines of that kind in text (a log) from `from` on, each with its newline.
inline std::string heldOffLines(const std::string& text, size_t from = 0) {
    std::string out;
    for (size_t start = from; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const char* said : {"paced card: ran dry", "clocked card: overran at", "after its pointer moved"}) {
            if (line.find(said) != std::string::npos) {
                out += line + "\n";
                break;
            }
        }
        start = end + 1;
    }
    return out;
}

}  // namespace dravik::test
