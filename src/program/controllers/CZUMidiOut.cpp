/*
 * Turns status and data values into wire bytes, trims them to the length the status calls for and
 * hands them to the ports' backend under the endpoint looked up at construction; both senders do
 * nothing when the index given was out of range.
 */
#include "program/controllers/CZUMidiOut.h"

#include "program/controllers/ZUMidi.h"
#include "program/controllers/ZUMidiBackend.h"

namespace {
// Bytes a message with this status occupies; extra bytes would read as running status.
int messageLength(int status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            switch (status) {
                case 0xF1:
                case 0xF3:
                    return 2;
                case 0xF2:
                    return 3;
                default:
                    return 1;
            }
        default:
            return 3;
    }
}
}  // namespace

CZUMidiOut::CZUMidiOut(ZUMidiPorts& ports, int index) : ports_(ports), index_(index) {
    endpoint_ = ports_.outputEndpoint(index);
    open_ = index >= 0 && index < ports_.outputTotal();
}

void CZUMidiOut::out(int status, int data1, int data2) {
    if (!open_) return;
    const unsigned char bytes[3] = {static_cast<unsigned char>(status), static_cast<unsigned char>(data1),
                                    static_cast<unsigned char>(data2)};
    // The mask matches the cast above: a status of 0x190 counts as 0x90 and sends three bytes,
    // while 0xC5 sends two and leaves data2 out.
    ports_.backend().send(endpoint_, bytes, messageLength(status & 0xFF));
}

void CZUMidiOut::outlong(const unsigned char* bytes, int length) {
    if (!open_ || !bytes || length < 1 || length > 256) return;
    ports_.backend().send(endpoint_, bytes, length);
}
