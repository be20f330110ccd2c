#pragma once
// One MIDI output: sends short messages and SysEx to a destination through the backend.

#include <cstdint>

class ZUMidiPorts;

class CZUMidiOut {
public:
    // The ports outlive the output.
    CZUMidiOut(ZUMidiPorts& ports, int index);
    ~CZUMidiOut() { open_ = false; }
    CZUMidiOut(const CZUMidiOut&) = delete;
    CZUMidiOut& operator=(const CZUMidiOut&) = delete;

    bool isOpen() const { return open_; }
    // A channel or system message; bytes the status does not use are not sent.
    void out(int status, int data1, int data2);
    // Nothing unless 1 <= length <= 256.
    void outlong(const unsigned char* bytes, int length);

private:
    ZUMidiPorts& ports_;
    int index_ = -1;
    bool open_ = false;
    uint32_t endpoint_ = 0;
};
