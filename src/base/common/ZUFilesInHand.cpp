/*
 * Keeps a shared list of the paths being read: a Hold adds its path when made and removes it when
 * destroyed, so the ZUFilesInHand must outlive its holds.
 */
#include "base/common/ZUFilesInHand.h"

#include <algorithm>
#include <utility>

ZUFilesInHand::Hold::Hold(ZUFilesInHand& files, std::string path) : files_(files), path_(std::move(path)) {
    std::lock_guard<std::mutex> hold(files_.lock_);
    files_.held_.push_back(path_);
}

ZUFilesInHand::Hold::~Hold() {
    std::lock_guard<std::mutex> hold(files_.lock_);
    // Removes one entry only, so another hold on the same file keeps it listed.
    const auto at = std::find(files_.held_.begin(), files_.held_.end(), path_);
    if (at != files_.held_.end()) files_.held_.erase(at);
}

std::vector<std::string> ZUFilesInHand::list() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> files;
    for (const std::string& path : held_)
        if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
    return files;
}
