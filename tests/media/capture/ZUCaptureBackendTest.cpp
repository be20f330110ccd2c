// The capture backend's own parts: the virtual test source a run names, and the video4linux
// cards found in a sysfs tree with the sound of the same device.

#include "LogCapture.h"
#include "TempDir.h"
#include "media/capture/ZUFFmpegCapture.h"
#include "media/capture/ZUVideo4LinuxCards.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace dravik::test;
namespace fs = std::filesystem;

TEST(CaptureTestSource, TakesOnlyACaptureFormatAndAnAddress) {
    LogCapture log;
    struct Case {
        const char* video;
        const char* sound;
        bool taken;
        const char* videoFormat;
        const char* videoAddress;
        const char* soundFormat;
    };
    const Case cases[] = {
        {"lavfi:testsrc2=size=320x240:rate=25", "lavfi:sine", true, "lavfi", "testsrc2=size=320x240:rate=25", "lavfi"},
        {"v4l2:/dev/video3", nullptr, true, "v4l2", "/dev/video3", ""},
        {"lavfi:testsrc2", "file:/etc/passwd", true, "lavfi", "testsrc2", ""},
        {"testsrc2", nullptr, false, "", "", ""},
        {"lavfi:", nullptr, false, "", "", ""},
        {":testsrc2", nullptr, false, "", "", ""},
        {"x11grab::0", nullptr, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        ZUCaptureSourceDetails card;
        ASSERT_EQ(captureTestSource(c.video, c.sound, card), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(card.videoFormat, c.videoFormat);
        EXPECT_EQ(card.videoAddress, c.videoAddress);
        EXPECT_EQ(card.audioFormat, c.soundFormat);
        EXPECT_EQ(card.paced, card.videoFormat == "lavfi");
    }
    EXPECT_TRUE(log.contains("capture test sound ignored"));
}

// A sysfs and a /dev as a running system has them: a USB camera with a metadata node and its
// microphone, a PCI capture card whose sound is the same function, a sound card beside it on
// the same bus, and a node being removed (no device file left).
class SysfsTree {
public:
    explicit SysfsTree(const TempDir& dir) : sys_(dir.file("sys")), dev_(dir.file("dev")) {
        fs::create_directories(dev_);
        video("video0", "USB Camera: HD Webcam", "0", "devices/pci0/usb1/1-2/1-2:1.0", true);
        video("video1", "USB Camera: HD Webcam", "1", "devices/pci0/usb1/1-2/1-2:1.0", true);
        sound("card1", "devices/pci0/usb1/1-2/1-2:1.3");
        video("video2", "HDMI Capture", "", "devices/pci0/0000:03:00.0", true);
        sound("card0", "devices/pci0/0000:03:00.0");
        sound("card2", "devices/pci0/0000:03:00.1");
        video("video4", "Gone", "0", "devices/pci0/usb1/1-4/1-4:1.0", false);
    }
    std::string sys() const { return sys_.string(); }
    std::string dev() const { return dev_.string(); }
    void remove(const std::string& node) { fs::remove(dev_ / node); }

private:
    void video(const std::string& node, const std::string& name, const std::string& index, const std::string& device,
               bool withNode) {
        const fs::path entry = sys_ / "class" / "video4linux" / node;
        fs::create_directories(entry);
        fs::create_directories(sys_ / device);
        fs::create_symlink(sys_ / device, entry / "device");
        std::ofstream(entry / "name") << name << "\n";
        if (!index.empty()) std::ofstream(entry / "index") << index << "\n";
        if (withNode) std::ofstream(dev_ / node) << "";
    }
    void sound(const std::string& card, const std::string& device) {
        const fs::path entry = sys_ / "class" / "sound" / card;
        fs::create_directories(entry);
        fs::create_directories(sys_ / device);
        fs::create_symlink(sys_ / device, entry / "device");
    }
    fs::path sys_, dev_;
};

std::string listed(const std::vector<ZUCaptureSourceDetails>& cards) {
    std::string text;
    for (const ZUCaptureSourceDetails& card : cards)
        text += card.name + " | " + card.videoFormat + " " + card.videoAddress + " | " + card.audioFormat + " " +
                card.audioAddress + "\n";
    return text;
}

TEST(Video4LinuxCards, TheCaptureNodesAreListedByNameWithTheSoundOfTheSameDevice) {
    TempDir dir;
    SysfsTree tree(dir);
    const std::string dev = tree.dev();
    EXPECT_EQ(listed(findVideo4LinuxCards(tree.sys(), dev)),
              "USB Camera: HD Webcam | v4l2 " + dev + "/video0 | alsa plughw:1,0\n" +  //
                  "HDMI Capture | v4l2 " + dev + "/video2 | alsa plughw:0,0\n");
    tree.remove("video0");
    EXPECT_EQ(listed(findVideo4LinuxCards(tree.sys(), dev)),
              "HDMI Capture | v4l2 " + dev + "/video2 | alsa plughw:0,0\n");
    EXPECT_TRUE(findVideo4LinuxCards(dir.file("nothing"), dev).empty());
    // A file that is not a device gives no modes (and the device then decides).
    EXPECT_TRUE(queryVideo4LinuxModes(dev + "/video2", 1920 * 1080).empty());
}

}  // namespace
