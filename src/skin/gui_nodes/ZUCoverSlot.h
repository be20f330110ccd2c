#pragma once
// A node's cover picture, the one embedded in a song's tags, read on a drive read of its own
// (ZUDriveReads) so that neither the asking thread (the tick, the main thread) nor the render
// thread ever waits for a song's file, which may be on a drive that does not answer. What the
// node and a read share is this slot, which the read holds through a weak_ptr: the newest
// request's number under its lock, and the decoded picture handed to the render thread whole (one
// pointer exchanged), so that a request or clear that came later wins, no thread writes a buffer
// the render thread reads, and the node may go while its read lasts.
//
// Threads: request, readNow, clear and drop from any thread but the audio thread; take on the
// render thread; active anywhere.

#include "base/common/ZUString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// A cover picture decoded for a node, waiting for the render thread.
struct ZUCoverPicture {
    unsigned char* pixels = nullptr;  // owned, new[]; 4 bytes a pixel with alpha, else 3
    int32_t width = 0;
    int32_t height = 0;
    bool hasAlpha = false;
    ~ZUCoverPicture() { delete[] pixels; }
};

class ZUCoverSlot : public std::enable_shared_from_this<ZUCoverSlot> {
public:
    ~ZUCoverSlot() { delete pending_.exchange(nullptr); }

    // The file's embedded picture decoded at that size in pixels, with the red and blue order the
    // render device needs; null when the file has none or it does not decode. Reads the file.
    static std::unique_ptr<ZUCoverPicture> decode(const ZUString& path, int width, int height);

    // The file's picture at that size, read aside; the picture shown stays until the file answers.
    void request(const ZUString& path, int width, int height);
    // The same read here, on the calling thread; true when a picture was found.
    bool readNow(const ZUString& path, int width, int height);
    // No picture from now on, also none a read under way would bring.
    void clear();
    // The picture waiting for the render thread is dropped; what was asked stays asked.
    void drop() { delete pending_.exchange(nullptr); }
    // Render thread: the picture handed over since the last take, null when none.
    std::unique_ptr<ZUCoverPicture> take() { return std::unique_ptr<ZUCoverPicture>(pending_.exchange(nullptr)); }
    // Whether a picture is shown (set before it is handed over): without, the node shows its own.
    bool active() const { return active_.load(); }
    void setInactive() { active_ = false; }
    // The file of the newest request, empty after a clear.
    ZUString path();

private:
    uint64_t ask(const ZUString& path);
    // Offers a picture (null: none) for request `number` unless a newer one came.
    void offer(uint64_t number, std::unique_ptr<ZUCoverPicture> picture);

    std::mutex lock_;     // a read's delivery against a newer request or a clear
    uint64_t asked_ = 0;  // the newest request's number, under lock_
    ZUString path_;       // its file, under lock_
    std::atomic<bool> active_{false};
    // The hand-over slot: written under lock_, taken by the render thread.
    std::atomic<ZUCoverPicture*> pending_{nullptr};
};
