#include "program/controllers/CZUMidiIn.h"

#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiBackend.h"

CZUMidiIn::CZUMidiIn(ZUMidiPorts& ports, int index, MessageCallback messageCallback, SysexCallback sysexCallback,
                     void* user)
    : ports_(ports), user_(user), messageCallback_(messageCallback), sysexCallback_(sysexCallback) {
    const int total = ports_.inputTotal();
    if (index > total - 1) index = total - 1;
    index_ = index;
    if (index < 0) return;
    sysex_ = std::make_unique<unsigned char[]>(kSysexBufferSize);
    endpoint_ = ports_.inputEndpoint(index);
    open_ = true;  // before connecting: the backend may deliver at once
    ports_.backend().connectSource(endpoint_, this);
}

CZUMidiIn::~CZUMidiIn() {
    if (open_) ports_.backend().disconnectSource(endpoint_, this);
    open_ = false;
}

void CZUMidiIn::readPacket(const unsigned char* data, int length, int timeOffsetMs) {
    if (!open_ || !data || length <= 0) return;
    if (data[0] == 0xF0) {
        inSysex_ = true;
        sysexLength_ = 0;
    }
    if (inSysex_) {
        const int cut = appendSysexArray(data, length);
        if (cut < 0) return;
        // A status byte ended the SysEx: it and what follows are ordinary messages.
        data += cut;
        length -= cut;
    }
    if (!messageCallback_) return;
    auto message = [&](const unsigned char* m, int d1, int d2) {
        messageCallback_(user_, m[0] & 0xF0, m[0] & 0x0F, d1, d2, timeOffsetMs);
    };
    if (length == 1) {
        message(data, -1, -1);
    } else if (length == 2) {
        message(data, data[1], -1);
    } else {
        // Consecutive three-byte messages; a short remainder is dropped.
        for (int i = 0; i + 3 <= length; i += 3)
            message(data + i, data[i + 1], data[i + 2]);
    }
}

int CZUMidiIn::appendSysexArray(const unsigned char* data, int length) {
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        // Any status byte but a real-time one (0xF8 and above) or the end ends an unterminated
        // SysEx, which is dropped; otherwise it would swallow every later message.
        if (byte >= 0x80 && byte != 0xF0 && byte != 0xF7 && byte < 0xF8) {
            inSysex_ = false;
            sysexLength_ = 0;
            sysexOverflow_ = false;
            return i;
        }
        if (byte == 0xF0) {
            sysexLength_ = 0;
            sysexOverflow_ = false;
        }
        // A message longer than the buffer is dropped whole rather than cut.
        if (sysexLength_ < kSysexBufferSize)
            sysex_[sysexLength_++] = byte;
        else
            sysexOverflow_ = true;
        if (byte == 0xF7) {
            inSysex_ = false;
            if (sysexCallback_ && !sysexOverflow_) sysexCallback_(user_, sysex_.get(), sysexLength_);
            sysexLength_ = 0;
            sysexOverflow_ = false;
            return -1;
        }
    }
    return -1;
}
