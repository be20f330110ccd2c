#pragma once
// One opened MIDI input. Its callbacks run on the MIDI backend's thread: the message
// callback must only queue; SysEx collects into a buffer allocated when the input opens.

#include <cstdint>
#include <memory>

class ZUMidiPorts;

class CZUMidiIn {
public:
    using MessageCallback = void (*)(void* user, int status, int channel, int data1, int data2, int timeOffsetMs);
    using SysexCallback = void (*)(void* user, const unsigned char* bytes, int length);
    static constexpr int kSysexBufferSize = 32768;

    // The ports outlive the input.
    CZUMidiIn(ZUMidiPorts& ports, int index, MessageCallback messageCallback, SysexCallback sysexCallback, void* user);
    ~CZUMidiIn();
    CZUMidiIn(const CZUMidiIn&) = delete;
    CZUMidiIn& operator=(const CZUMidiIn&) = delete;

    bool isOpen() const { return open_; }
    int index() const { return index_; }

    // Called by MIDIReadHandler for each packet.
    void readPacket(const unsigned char* data, int length, int timeOffsetMs);

private:
    // The position of a status byte that ended the SysEx unterminated, else -1 (every
    // byte taken, or the rest dropped after the end byte).
    int appendSysexArray(const unsigned char* data, int length);

    ZUMidiPorts& ports_;
    int index_ = -1;
    bool open_ = false;
    void* user_ = nullptr;
    MessageCallback messageCallback_ = nullptr;
    SysexCallback sysexCallback_ = nullptr;
    std::unique_ptr<unsigned char[]> sysex_;
    int sysexLength_ = 0;
    bool inSysex_ = false;
    bool sysexOverflow_ = false;
    uint32_t endpoint_ = 0;
};
