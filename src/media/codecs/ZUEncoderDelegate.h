#pragma once
// Receives the pages a ZUEncoderBase finishes, on the encoder's thread.

class ZUEncoderDelegate {
public:
    virtual ~ZUEncoderDelegate() = default;
    virtual void write(unsigned char* header, unsigned char* body, int headerLength, int bodyLength) = 0;
};
