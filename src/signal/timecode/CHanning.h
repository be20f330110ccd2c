#pragma once
// Hann window tables of length 128 or 256, one per length shared by all instances. Create
// and destroy instances on one thread at a time, never on the audio thread; GetWindow may be
// read anywhere.

class CHanning {
public:
    // len must be 128 or 256; any other length is treated as 256.
    explicit CHanning(long len);
    virtual ~CHanning();
    CHanning(const CHanning&) = delete;
    CHanning& operator=(const CHanning&) = delete;

    virtual const float* GetWindow() const;
    virtual long GetWindowLeng() const { return length; }

private:
    int slot() const { return length == 128 ? 0 : 1; }
    long length;
};
